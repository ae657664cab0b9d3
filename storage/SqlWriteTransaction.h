#pragma once

#include "storage/SqlSavepoint.h"

#include <QSqlDatabase>

#include <memory>

// A read-then-write unit on a connection. Outside a transaction it begins
// one with BEGIN IMMEDIATE, so the write lock is taken (waiting under the
// busy timeout) before the first read: a plain transaction that reads first
// could meet SQLITE_BUSY on its first write, which the busy handler does not
// retry. Inside an open transaction it is a savepoint. Rolled back on
// destruction unless committed.
class SqlWriteTransaction
{
public:
    explicit SqlWriteTransaction(const QSqlDatabase &db);
    ~SqlWriteTransaction();

    SqlWriteTransaction(const SqlWriteTransaction &) = delete;
    SqlWriteTransaction &operator=(const SqlWriteTransaction &) = delete;

    // False when nothing could be begun; the statements must then not run.
    bool isActive() const;
    bool commit();
    void rollback();

    // True while the connection is outside any transaction.
    static bool isAutocommit(const QSqlDatabase &db);

private:
    bool _exec(const QString &statement);

    QSqlDatabase m_db;
    bool m_ownTransaction = false;
    std::unique_ptr<SqlSavepoint> m_savepoint;
};
