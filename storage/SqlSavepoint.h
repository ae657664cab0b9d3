#pragma once

#include <QSqlDatabase>

// A SAVEPOINT on a connection: the statements run between construction and
// commit() take effect together or not at all. Nests inside an open
// transaction or savepoint. Rolled back on destruction unless committed.
class SqlSavepoint
{
public:
    explicit SqlSavepoint(const QSqlDatabase &db);
    ~SqlSavepoint();

    SqlSavepoint(const SqlSavepoint &) = delete;
    SqlSavepoint &operator=(const SqlSavepoint &) = delete;

    // False when the savepoint could not be opened; the statements must then not run.
    bool isActive() const { return m_active; }
    // Keeps the changes. False (and everything undone) when that fails.
    bool commit();
    // Undoes every change since construction.
    void rollback();

private:
    bool _exec(const QString &statement);

    QSqlDatabase m_db;
    bool m_active = false;
};
