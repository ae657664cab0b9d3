#pragma once

#include <QSqlDatabase>
#include <QString>

// The check of a database file before anything may write to it: SQLite's
// quick check through a read-only connection that changes none of the
// files. A crash leaves the write-ahead log (data.db-wal, possibly the only
// intact copy of the last commits) and its index (data.db-shm) beside the
// file; a read-write connection would merge the log into a damaged file at
// its close and delete both, and even a read-only one rebuilds the index
// unless told to read it as it is.
class DatabaseFileCheck
{
public:
    enum class Result { Usable, Unusable, NeedsRollBack };

    explicit DatabaseFileCheck(const QString &path, int busyTimeoutMs);

    // NeedsRollBack: a crashed transaction left a rollback journal, which
    // only a writer can roll back (SQLite does at its first read); the file
    // is checked after that.
    Result run();
    // Why the file cannot be used; empty when it can.
    QString error() const { return m_error; }

    // The quick check on an open connection; false with the reason in
    // `error` when the file is damaged or cannot be read.
    static bool quickCheck(const QSqlDatabase &db, QString *error);

private:
    QString _uri() const;
    Result _checkOn(const QSqlDatabase &db);

    QString m_path;
    int m_busyTimeoutMs;
    QString m_error;
};
