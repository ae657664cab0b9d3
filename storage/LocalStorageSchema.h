#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

class UserData;

// The tables, triggers and indexes of the database. The schema has no version: each
// table is probed; a missing table is created and an empty one is dropped and
// created again. A table that holds rows is never dropped: when it cannot be
// probed (busy, I/O error, a probe column missing) the check fails instead.
class LocalStorageSchema
{
public:
    explicit LocalStorageSchema(const QSqlDatabase &db);

    // Checks the file's integrity (unless `checked`: the caller checked it
    // before this connection opened), then brings the database to the schema
    // and its indexes in one write transaction, writing `privateUser` into a
    // newly created user table, and puts the file in write-ahead-log mode.
    // In a table that holds rows the private user's credential is made
    // `privateUser`'s: the configured password is the one that works; it is
    // written at every start, so a file that cannot be written fails here.
    // False, with the reason in error(), when the database cannot be used
    // as it is (damaged, unreadable, not writable, a table unusable); the
    // file is left unchanged then.
    bool ensure(const UserData &privateUser, bool checked);
    QString error() const { return m_error; }

    // Creates the insert and delete authority triggers of a kind (1 group,
    // 2 device, 3 ownership) where missing; 0 when both exist afterwards, else -1.
    static int createAuthorityTriggers(const QSqlDatabase &db, int kind);

    // Makes the private user's stored credential `privateUser`'s where it
    // differs; false, with the reason in `error`, when that cannot be written.
    static bool matchPrivateCredential(const QSqlDatabase &db, const UserData &privateUser,
                                       QString *error);

    // The names of the indexes beside the tables.
    static QStringList indexNames();

    // One table: name, probe column, create statement (defined in the source).
    struct Table;

private:
    enum class TableState { Missing, Empty, HoldsRows, Unusable };

    bool _checkIntegrity();
    bool _useWriteAheadLog();
    bool _ensureIndexes();
    bool _ensureTables(const UserData &privateUser);
    bool _ensureTable(const Table &table, TableState state, const UserData &privateUser);
    TableState _tableState(const Table &table);
    bool _createTable(const Table &table);
    bool _ensureOwnershipTriggers();
    bool _matchPrivateCredential(const UserData &privateUser);
    bool _proveWritable(const UserData &privateUser);
    bool _exec(const QString &statement);
    bool _fail(const QString &reason);

    QSqlDatabase m_db;
    QString m_error;
};
