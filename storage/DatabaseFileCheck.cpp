#include "storage/DatabaseFileCheck.h"

#include "storage/SqlErrorText.h"
#include "storage/SqliteHandle.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUrl>

#include <sqlite3.h>

#include <atomic>

namespace {
QString checkConnectionName()
{
    static std::atomic_int serial {0};
    return QStringLiteral("pylo-file-check-%1").arg(++serial);
}
}

DatabaseFileCheck::DatabaseFileCheck(const QString &path, int busyTimeoutMs)
    : m_path(path), m_busyTimeoutMs(busyTimeoutMs)
{}

DatabaseFileCheck::Result DatabaseFileCheck::run()
{
    m_error.clear();
    // SQLite deletes the log of an empty database file at its first read,
    // read-only or not: an emptied file keeps its log for whoever mends it.
    const QFileInfo log(m_path + QStringLiteral("-wal"));
    if (QFileInfo(m_path).size() == 0 && log.size() > 0) {
        m_error = QStringLiteral("the database file is empty beside a write-ahead log of %1 bytes")
                      .arg(log.size());
        return Result::Unusable;
    }
    const QString name = checkConnectionName();
    Result result = Result::Unusable;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(_uri());
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI;"
                                            "QSQLITE_BUSY_TIMEOUT=%1")
                                 .arg(m_busyTimeoutMs));
        if (db.open())
            result = _checkOn(db);
        else
            m_error = QStringLiteral("the database file cannot be opened: %1")
                          .arg(SqlErrorText::of(db.lastError()));
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

// Read-only; with an index beside the file, that index is read as it is
// (SQLite then reads the log into memory) instead of being rebuilt. With
// nothing beside it the file is read as it lies: a file in WAL mode would
// otherwise get a log and an index made beside it, which stay there when
// the file is refused. Nothing beside it also means that no connection has
// it open in WAL mode, as such a connection keeps its log until it closes.
QString DatabaseFileCheck::_uri() const
{
    const QUrl file = QUrl::fromLocalFile(QFileInfo(m_path).absoluteFilePath());
    QString uri = file.toString(QUrl::FullyEncoded) + QStringLiteral("?mode=ro");
    if (QFileInfo::exists(m_path + QStringLiteral("-shm")))
        uri += QStringLiteral("&readonly_shm=1");
    else if (!QFileInfo::exists(m_path + QStringLiteral("-wal"))
             && !QFileInfo::exists(m_path + QStringLiteral("-journal")))
        uri += QStringLiteral("&immutable=1");
    return uri;
}

DatabaseFileCheck::Result DatabaseFileCheck::_checkOn(const QSqlDatabase &db)
{
    if (quickCheck(db, &m_error))
        return Result::Usable;
    sqlite3 *handle = SqliteHandle::of(db);
    if (handle && sqlite3_extended_errcode(handle) == SQLITE_READONLY_ROLLBACK) {
        m_error.clear();
        return Result::NeedsRollBack;
    }
    return Result::Unusable;
}

bool DatabaseFileCheck::quickCheck(const QSqlDatabase &db, QString *error)
{
    QSqlQuery check(db);
    QStringList problems;
    if (check.exec(QStringLiteral("PRAGMA quick_check(5)"))) {
        while (check.next())
            problems << check.value(0).toString();
    }
    if (check.lastError().isValid()) {
        *error = QStringLiteral("the database file cannot be read: %1")
                     .arg(SqlErrorText::of(check.lastError()));
        return false;
    }
    if (problems == QStringList(QStringLiteral("ok")))
        return true;
    *error =
        QStringLiteral("the database file is damaged: %1").arg(problems.join(QStringLiteral("; ")));
    return false;
}
