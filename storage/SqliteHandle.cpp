/*
 * Digs the raw SQLite connection out of a Qt SQL connection's driver handle: null without a driver
 * or without a sqlite3 pointer handle.
 */
#include "storage/SqliteHandle.h"

#include <QSqlDriver>
#include <QVariant>

sqlite3 *SqliteHandle::of(const QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.data());
}
