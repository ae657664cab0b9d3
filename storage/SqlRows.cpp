/*
 * Runs a read statement through a per-connection store of prepared statements kept by
 * ThreadConnections. It takes a kept statement or prepares a new forward-only one, binds the
 * values by index and hands each row to the handler. Only after stepping to the end does it finish
 * the statement and give it back. A statement that fails to prepare, run or step is destroyed with
 * its unique_ptr and not kept.
 */
#include "storage/SqlRows.h"

#include "storage/SqlErrorText.h"
#include "storage/ThreadConnections.h"

#include <QDebug>
#include <QSqlError>

#include <memory>

bool SqlRows::each(const QSqlDatabase &db, const QString &statement, const QVariantList &values,
                   const RowHandler &onRow)
{
    const QString connection = db.connectionName();
    // A handler that runs the same statement again gets a fresh one: the
    // kept one is in use until this run gives it back.
    std::unique_ptr<QSqlQuery> query = ThreadConnections::takeStatement(connection, statement);
    bool ok = true;
    if (!query) {
        query = std::make_unique<QSqlQuery>(db);
        // Forward-only, because each row is read once and nothing steps back.
        query->setForwardOnly(true);
        ok = query->prepare(statement);
    }
    if (ok) {
        for (int i = 0; i < values.size(); ++i)
            query->bindValue(i, values.at(i));
        ok = query->exec();
    }
    if (!ok) {
        qWarning().noquote() << "SqlRows::each query error, cmd" << statement << "-"
                             << SqlErrorText::of(query->lastError());
        return false;
    }
    while (query->next())
        onRow(*query);
    // next() returns false both at the end of the rows and on an error; only lastError tells the
    // two apart.
    if (query->lastError().isValid()) {
        qWarning().noquote() << "SqlRows::each fetch error, cmd" << statement << "-"
                             << SqlErrorText::of(query->lastError());
        return false;
    }
    // finish() resets the statement so that the next run to take it can bind and execute it again.
    query->finish();
    ThreadConnections::keepStatement(connection, statement, std::move(query));
    return true;
}

QString SqlRows::text(const QSqlQuery &row, int column)
{
    const QVariant value = row.value(column);
    return value.isNull() ? QString(QLatin1String("")) : value.toString();
}

QVariant SqlRows::bindText(const QString &value)
{
    return value.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(value);
}
