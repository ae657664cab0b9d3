#pragma once

#include <QSqlDatabase>

struct sqlite3;

// The SQLite connection under a Qt SQL connection, for what the driver does
// not offer.
class SqliteHandle
{
public:
    SqliteHandle() = delete;

    // Null when the connection is not an open SQLite one.
    static sqlite3 *of(const QSqlDatabase &db);
};
