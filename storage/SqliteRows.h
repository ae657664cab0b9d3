#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class SqliteRow;
struct sqlite3;

// Runs one read statement through SQLite's own interface on a connection
// and hands each row to the caller as it is stepped: no column is turned
// into a Qt value unless the caller asks for it. The values are bound as
// texts, as the Qt driver binds QString values. A statement that cannot
// run or step is logged (statement and SQLite's text, never the values)
// and answers false; rows handed over before a failed step are the
// caller's to drop.
class SqliteRows
{
public:
    SqliteRows() = delete;

    using RowHandler = std::function<void(const SqliteRow &row)>;

    // Whether the file stores texts as UTF-8 (the default); false when that
    // cannot be told. Asked once for the statements of one read.
    static bool isUtf8Database(sqlite3 *db);
    // The first `recordColumns` columns of each row make its DataRow;
    // `utf8Database` is what isUtf8Database answered for `db`.
    static bool each(sqlite3 *db, const QString &statement, const QStringList &values,
                     int recordColumns, bool utf8Database, const RowHandler &onRow);
};
