#pragma once

#include "storageaccess/DataStorageBase.h"

#include <QSqlDatabase>
#include <QString>

class DataFilter;
class DataObjSink;

#include <atomic>
#include <mutex>

// The storage engine over the process's SQLite database file. One engine
// serves the whole process; each thread that uses it gets its own connection
// (opened on first use with foreign keys on, flushed commits and a busy
// timeout, closed when the thread ends), because a Qt SQL connection belongs to the thread that
// opened it and SQLite keeps the last row id and change count per connection.
// The schema is checked once, on the connection of the constructing thread.
class LocalStorage : public DataStorageBase
{
public:
    // The built-in private user, owner of the shared name space.
    static constexpr const char *kPrivateUserName = "<$NVMQ_OMNSRYO_JTIW/>";

    // Opens the database (a new file is created owner-only) and brings it to
    // the schema, giving the private user the credential of the configured
    // private-user password. Reports nothing: an engine that failed to start
    // exists, is not ready, and every statement through it fails.
    explicit LocalStorage(const QString &databasePath);
    // As above with the private user's credential given.
    LocalStorage(const QString &databasePath, const QString &privateCredential);
    ~LocalStorage() override;

    LocalStorage(const LocalStorage &) = delete;
    LocalStorage &operator=(const LocalStorage &) = delete;

    // The process's engine, created on first use with the process-wide
    // database path (the configured one when none was set).
    static LocalStorage *instance();
    // Destroys the process's engine and forgets the database path, so the
    // next instance() starts afresh. False when there was no engine.
    static bool release();
    // Sets the process-wide database path unless one is set already (the
    // first wins); true when this path was taken.
    static bool setDatabasePath(const QString &path);
    static QString databasePath();

    // The private user's stored credential under the system settings; empty
    // when the credential salt or the password is missing (the engine then
    // refuses to start).
    static QString privateUserCredential();

    // Whether the private user's stored credential is the one of the
    // configured password as the ini holds it now (a copy may have replaced
    // the ini since the start).
    bool followsPrivateUserPassword() const;
    // Makes the private user's stored credential that of the configured
    // password: a password changed in the ini works at once, and the old one
    // stops working. One statement of its own: the caller holds the storage
    // lock for writing and has no transaction open. False when there is no
    // configured credential or it could not be written.
    bool followPrivateUserPassword();

    // True when the database opened and holds every table and trigger.
    bool isReady() const { return m_ready; }
    // Why the engine is not ready; empty when it is. The engine says it to
    // nobody itself: whoever started it tells in its own words.
    QString startError() const { return m_startError; }
    // True when the engine did not start because this account may not write
    // the file or its folder (the start error names the account); such a
    // file was not opened.
    bool isNotWritable() const { return m_notWritable; }
    QString path() const { return m_path; }

    // The calling thread's connection, opened on first use. An invalid
    // connection (every statement fails) when the engine is not ready or the
    // open failed.
    QSqlDatabase connection() const;

    // Busy timeout of connections opened from now on (5000 ms by default).
    static void setBusyTimeout(int milliseconds);

    // Whether a commit on the connection waits until the disk holds it (as
    // every connection starts). Without, a commit waits only for the
    // operating system: it survives the process being killed, while the
    // latest such commits may be lost with the power (never the file's
    // consistency, nor a flushed commit made before or after them).
    static bool setFlushedCommits(const QSqlDatabase &db, bool flushed);

    // Reads answer -1 when a statement fails (also on an engine that is not
    // ready), never an empty success.
    int readAllUsers(DataObjList &users) override;
    int readAllData(DataObjList &records) override;
    int privateAction(const DataSetItem &item) override;
    // -11 when no such user, -1 several or failed.
    int readUser(const QString &userName, QSharedPointer<UserData> &user) override;
    int readAccessData(const QString &nameSpace, int userClass, const QString &userName,
                       DataObjList &records) override;
    // Results: 0 new record written or a delete/check succeeded, 1 existing
    // record written, 2 a user written whose class, credential or access
    // settings changed; -1 refused or failed, -5 ambiguous, -6 no privilege,
    // -10 exists, -11 not found.
    int action(const QString &nameSpace, int actorClass, const QString &actor,
               const DataSetItem &item) override;

    // The users a user-class filter selects (any other filter: every user).
    // -11 when none is selected, -12 for a mode that is neither include nor
    // exclude and for the unknown filter.
    int readUsers(DataObjList &users, const DataFilter &filter);
    // readAccessData narrowed by a group filter (the empty filter: everything
    // visible); -12 for the unknown filter.
    int readAccessDataFiltered(const QString &nameSpace, int userClass, const QString &userName,
                               DataObjList &records, const DataFilter &filter);
    // The same records passed to a sink; without a filter none is held here
    // (and a sink that takes stored rows gets those instead of records).
    int readAccessDataFiltered(const QString &nameSpace, int userClass, const QString &userName,
                               DataObjSink &sink, const DataFilter &filter);
    // Every record a group filter selects, unchecked.
    int readAllDataFiltered(DataObjList &records, const DataFilter &filter);

private:
    // Opens the database and brings it to the schema; sets m_ready.
    void _start(const QString &privateCredential);
    QSqlDatabase _openConnection() const;

    const quint64 m_id;
    const QString m_path;
    bool m_ready = false;
    QString m_startError;
    bool m_notWritable = false;
    // The private user's stored credential as this engine last wrote it.
    mutable std::mutex m_privateCredentialMutex;
    QString m_privateCredential;
};
