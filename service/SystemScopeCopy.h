#pragma once

#include "service/FolderDescriptor.h"

#include <QString>

#include <functional>
#include <optional>
#include <utility>

#include <sys/types.h>

// The copies root makes into the system scope for the user who asked for
// them (pylo-servicectl -copy-ini, -copy-db and -setup): the public ini
// with a key pair (the user's own whenever the user has one, so that the
// user's programs, which trust the user's certificate, reach the service),
// and the public database when the system scope has none.
//
// Each of the user's files is opened once, without following a link, and
// read from that descriptor only when it is a regular file of that user
// within its size limit. Nothing is ever written into the user's folder: an
// ini that lacks a secret the service needs is refused (the controller,
// running as the user, adds them first). The system scope, which the
// service's account owns while the service runs, is written the same way:
// new files renamed into place, never through a link.
class SystemScopeCopy
{
public:
    // The ini and each file of the key pair.
    static constexpr qint64 kSettingsLimit = 1024 * 1024;
    // data.db and its write-ahead log, each.
    static constexpr qint64 kDatabaseLimit = qint64(2) * 1024 * 1024 * 1024;
    // What a database copy leaves free on the system scope's file system at
    // the least, beyond the copy itself: 64 MiB, or 5 % of the copy when
    // that is more, for the service's own writes (its write-ahead log grows
    // with the database).
    static constexpr qint64 kFreeSpaceMargin = qint64(64) * 1024 * 1024;
    static constexpr int kFreeSpaceMarginPercent = 5;

    enum class DatabaseResult { Copied, SystemScopeHasOne, PublicScopeHasNone, Failed };

    // `caller`: the account whose public folder `publicFolder` is read.
    SystemScopeCopy(uid_t caller, const QString &publicFolder);

    // Makes the system root (the folder that holds System32) when missing:
    // root's, and searchable by the service's account, which works in a
    // folder below it. An existing one of root's gets that search right.
    static bool prepareSystemRoot(QString &error);
    // The value of `key` (group/name) in the system scope's pylo.ini, read
    // as the copies read the user's files: reached one folder at a time from
    // the system root, never through a link, and only a regular file within
    // the settings limit (a FIFO put there is refused, not waited on), then
    // parsed in root's own scratch folder. Empty when it or a folder on its
    // way is not there; false, with `error`, when something else is there.
    static bool systemIniValue(const QString &key, QString &value, QString &error);

    // The account the service runs under, which gets everything the copies
    // write into the system scope. Root keeps them when it is empty or not
    // there yet (nothing installed): a start gives the folder to it then.
    void setServiceAccount(const QString &account);
    // Test builds only: runs in each database copy between the free-space
    // check and the copy, where the user may change the files.
    void setBeforeDatabaseCopy(std::function<void()> hook)
    {
        m_beforeDatabaseCopy = std::move(hook);
    }
    // Test builds only: runs in each database copy once the files were
    // copied, before they are read again to tell whether they changed.
    void setAfterDatabaseCopy(std::function<void()> hook) { m_afterDatabaseCopy = std::move(hook); }

    bool copyIni();
    DatabaseResult copyDatabase();
    QString errorText() const { return m_error; }

private:
    using Owner = std::optional<std::pair<uid_t, gid_t>>;

    static bool _openSystemScope(FolderDescriptor &scope, bool create, bool &missing,
                                 QString &error, const Owner &newEntryOwner = std::nullopt);
    bool _openFolders();
    bool _readIni(QByteArray &content);
    bool _systemIniContent(const QString &scratch, QByteArray &content);
    bool _ensureKeyPair(const QString &scratch);
    static bool _holdsPair(FolderDescriptor &ssl, const QByteArray &cert, const QByteArray &key);
    bool _newKeyPair(const QString &scratch, QByteArray &cert, QByteArray &key);
    bool _callerKeyPair(QByteArray &cert, QByteArray &key, bool &found);
    bool _copyDatabaseOnce(bool &changed);
    static bool _unchanged(const OpenFile &file, const QByteArray &stamp, qint64 size,
                           const QByteArray &copied);
    bool _roomForCopy(qint64 size);
    bool _fail(const QString &text);

    uid_t m_caller;
    QString m_publicPath;
    FolderDescriptor m_public;
    FolderDescriptor m_server;
    Owner m_service;
    std::function<void()> m_beforeDatabaseCopy;
    std::function<void()> m_afterDatabaseCopy;
    QString m_error;
};
