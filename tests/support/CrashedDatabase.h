#pragma once

#include <QCryptographicHash>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

// A database as a crash leaves it: its last commits only in the write-ahead
// log (`-wal`), with the log's index (`-shm`) beside it. The files are
// copied while the connection that wrote them is still open, so neither
// its checkpoint nor its close reaches the copies.
class CrashedDatabase
{
public:
    static QStringList suffixes()
    {
        return {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")};
    }

    // Adds a table `crash_rows` to the database at `livePath` (made when
    // missing): 300 rows in the file itself, then `lastRows` rows committed
    // to the log only; the three files then go to `crashedPath`.
    static bool leave(const QString &livePath, const QString &crashedPath, int lastRows)
    {
        sqlite3 *db = nullptr;
        bool ok = sqlite3_open(QFile::encodeName(livePath).constData(), &db) == SQLITE_OK
                  && exec(db, "PRAGMA journal_mode = WAL")
                  && exec(db, "PRAGMA wal_autocheckpoint = 0")
                  && exec(db, "CREATE TABLE crash_rows (v BLOB)") && fill(db)
                  && exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
        for (int i = 0; ok && i < lastRows; ++i)
            ok = exec(db, "INSERT INTO crash_rows VALUES ('last commit')");
        for (const QString &suffix : suffixes()) {
            QFile::remove(crashedPath + suffix);
            ok = ok && QFile::copy(livePath + suffix, crashedPath + suffix);
        }
        sqlite3_close(db);
        return ok;
    }

    // A database in rollback-journal mode crashed in a transaction: its
    // changed pages already in the file (a cache of two pages spills them),
    // the journal holding the pages as they were beside it. 300 rows of
    // `crash_rows` are committed; the transaction's rows are 'unfinished'.
    static bool leaveUnfinished(const QString &livePath, const QString &crashedPath)
    {
        sqlite3 *db = nullptr;
        bool ok = sqlite3_open(QFile::encodeName(livePath).constData(), &db) == SQLITE_OK
                  && exec(db, "CREATE TABLE crash_rows (v BLOB)") && fill(db)
                  && exec(db, "PRAGMA cache_size = 2") && exec(db, "BEGIN")
                  && exec(db, "UPDATE crash_rows SET v = 'unfinished'");
        for (const QString &suffix : {QString(), QStringLiteral("-journal")}) {
            QFile::remove(crashedPath + suffix);
            ok = ok && QFile::copy(livePath + suffix, crashedPath + suffix);
        }
        sqlite3_close(db);
        return ok;
    }

    // The SHA-256 of each of the three files, "-" for one that is missing.
    static QStringList checksums(const QString &path)
    {
        QStringList sums;
        for (const QString &suffix : suffixes()) {
            QFile file(path + suffix);
            sums << (file.open(QIODevice::ReadOnly) ? QString::fromLatin1(
                         QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                             .toHex())
                                                    : QStringLiteral("-"));
        }
        return sums;
    }

private:
    static bool fill(sqlite3 *db)
    {
        return exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                        "300) INSERT INTO crash_rows SELECT randomblob(400) FROM n");
    }
    static bool exec(sqlite3 *db, const char *sql)
    {
        return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
};
