/*
 * Wraps SAVEPOINT, RELEASE and ROLLBACK TO on a connection under one fixed name shared by every
 * instance. SQLite resolves that name to the most recent open savepoint, so nested instances must
 * end innermost first.
 */
#include "storage/SqlSavepoint.h"

#include "storage/SqlErrorText.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

namespace {
const QString kBegin = QStringLiteral("SAVEPOINT pylo_rows");
const QString kRelease = QStringLiteral("RELEASE SAVEPOINT pylo_rows");
const QString kRollback = QStringLiteral("ROLLBACK TO SAVEPOINT pylo_rows");
}

SqlSavepoint::SqlSavepoint(const QSqlDatabase &db) : m_db(db)
{
    // m_active stays false when SAVEPOINT fails, and commit, rollback and the destructor then
    // issue nothing.
    m_active = _exec(kBegin);
}

SqlSavepoint::~SqlSavepoint()
{
    if (m_active)
        rollback();
}

bool SqlSavepoint::commit()
{
    if (!m_active)
        return false;
    if (_exec(kRelease)) {
        m_active = false;
        return true;
    }
    // A failed RELEASE leaves the savepoint open, so it is rolled back and closed instead of being
    // left pending.
    rollback();
    return false;
}

void SqlSavepoint::rollback()
{
    if (!m_active)
        return;
    // Rolling back to a savepoint keeps it open; releasing it afterwards
    // closes it without changes.
    _exec(kRollback);
    _exec(kRelease);
    // Cleared even when the statements failed, so the destructor does not retry them.
    m_active = false;
}

bool SqlSavepoint::_exec(const QString &statement)
{
    QSqlQuery query(m_db);
    if (query.exec(statement))
        return true;
    qWarning().noquote() << "SqlSavepoint" << statement
                         << "failed:" << SqlErrorText::of(query.lastError());
    return false;
}
