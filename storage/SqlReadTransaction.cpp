/*
 * Opens a plain BEGIN only on an open connection in autocommit mode and commits it on destruction,
 * so a run of reads shares one snapshot; inside a transaction already open on the connection, it
 * leaves that transaction alone.
 */
#include "storage/SqlReadTransaction.h"

#include "storage/SqlErrorText.h"
#include "storage/SqlWriteTransaction.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

SqlReadTransaction::SqlReadTransaction(const QSqlDatabase &db) : m_db(db)
{
    if (m_db.isOpen() && SqlWriteTransaction::isAutocommit(m_db))
        m_active = _exec(QStringLiteral("BEGIN"));
}

// The autocommit check skips the COMMIT when the transaction has already ended on this connection.
SqlReadTransaction::~SqlReadTransaction()
{
    // Nothing was written: ending it only lets the log be checkpointed.
    if (m_active && !SqlWriteTransaction::isAutocommit(m_db))
        _exec(QStringLiteral("COMMIT"));
}

bool SqlReadTransaction::_exec(const QString &statement)
{
    QSqlQuery query(m_db);
    if (query.exec(statement))
        return true;
    qWarning().noquote() << "SqlReadTransaction" << statement << "failed:"
                         << SqlErrorText::of(query.lastError());
    return false;
}
