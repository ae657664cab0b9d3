#pragma once

#include <QSqlDatabase>

// One view of the database for all the statements of a read on a
// connection: a read transaction from construction to destruction. With
// the write-ahead log a writer may commit meanwhile on another connection;
// the statements in between see the database as it was when the first of
// them ran. Inside an open transaction, or on a connection that is not
// open, it does nothing.
class SqlReadTransaction
{
public:
    explicit SqlReadTransaction(const QSqlDatabase &db);
    ~SqlReadTransaction();

    SqlReadTransaction(const SqlReadTransaction &) = delete;
    SqlReadTransaction &operator=(const SqlReadTransaction &) = delete;

    bool isActive() const { return m_active; }

private:
    bool _exec(const QString &statement);

    QSqlDatabase m_db;
    bool m_active = false;
};
