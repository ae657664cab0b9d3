#pragma once

#include <QDebug>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

// An SQLite database file opened (and created) for the length of a test step.
class SqliteFile
{
public:
    explicit SqliteFile(const QString &path)
    {
        if (sqlite3_open(QFile::encodeName(path).constData(), &m_db) != SQLITE_OK)
            qWarning() << "cannot open" << path;
    }
    ~SqliteFile() { sqlite3_close(m_db); }

    bool exec(const char *sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    // The column v of table t in row order; "<no table>" when it cannot be read.
    QStringList values() { return _column("SELECT v FROM t ORDER BY rowid", "<no table>"); }
    QString integrity() { return _column("PRAGMA integrity_check", "<unreadable>").join(u'|'); }

private:
    QStringList _column(const char *sql, const char *failure)
    {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK)
            return {QString::fromLatin1(failure)};
        QStringList out;
        while (sqlite3_step(statement) == SQLITE_ROW)
            out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        return out;
    }

    sqlite3 *m_db = nullptr;
};
