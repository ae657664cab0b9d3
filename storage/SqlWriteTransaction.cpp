/*
 * Gives a write its own transaction: on a connection in autocommit mode it issues BEGIN IMMEDIATE
 * and later COMMIT or ROLLBACK, and inside an open transaction it nests as a SqlSavepoint instead.
 * The autocommit state is read directly from the SQLite handle. The destructor always calls
 * rollback, which does nothing after a successful commit.
 */
#include "storage/SqlWriteTransaction.h"

#include "storage/SqlErrorText.h"
#include "storage/SqliteHandle.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

SqlWriteTransaction::SqlWriteTransaction(const QSqlDatabase &db) : m_db(db)
{
    if (!m_db.isOpen())
        return;
    // IMMEDIATE takes the write lock at BEGIN, so a busy database fails here, leaving isActive
    // false, instead of at a later write. A connection whose handle cannot be read counts as not
    // in autocommit and takes the savepoint branch.
    if (isAutocommit(m_db))
        m_ownTransaction = _exec(QStringLiteral("BEGIN IMMEDIATE"));
    else
        m_savepoint = std::make_unique<SqlSavepoint>(m_db);
}

SqlWriteTransaction::~SqlWriteTransaction()
{
    rollback();
}

bool SqlWriteTransaction::isActive() const
{
    return m_ownTransaction || (m_savepoint && m_savepoint->isActive());
}

bool SqlWriteTransaction::commit()
{
    if (m_savepoint)
        return m_savepoint->commit();
    if (!m_ownTransaction)
        return false;
    if (_exec(QStringLiteral("COMMIT"))) {
        m_ownTransaction = false;
        return true;
    }
    // A failed COMMIT can leave the transaction open, so it is rolled back so that the connection
    // is not left inside it.
    rollback();
    return false;
}

void SqlWriteTransaction::rollback()
{
    if (m_savepoint) {
        m_savepoint->rollback();
        return;
    }
    if (!m_ownTransaction)
        return;
    // Cleared before ROLLBACK, so a failed ROLLBACK is not repeated by the destructor.
    m_ownTransaction = false;
    _exec(QStringLiteral("ROLLBACK"));
}

bool SqlWriteTransaction::isAutocommit(const QSqlDatabase &db)
{
    sqlite3 *connection = SqliteHandle::of(db);
    // sqlite3_get_autocommit is nonzero outside any explicit transaction; a null handle answers
    // false.
    return connection && sqlite3_get_autocommit(connection) != 0;
}

bool SqlWriteTransaction::_exec(const QString &statement)
{
    QSqlQuery query(m_db);
    if (query.exec(statement))
        return true;
    qWarning().noquote() << "SqlWriteTransaction" << statement << "failed:"
                         << SqlErrorText::of(query.lastError());
    return false;
}
