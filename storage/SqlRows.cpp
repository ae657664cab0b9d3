#include "storage/SqlRows.h"

#include <QDebug>
#include <QSqlError>

bool SqlRows::each(const QSqlDatabase &db, const QString &statement, const QVariantList &values,
                   const RowHandler &onRow)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    bool ok = query.prepare(statement);
    if (ok) {
        for (const QVariant &value : values)
            query.addBindValue(value);
        ok = query.exec();
    }
    if (!ok) {
        qWarning().noquote() << "SqlRows::each query error, cmd" << statement << "-"
                             << query.lastError().text();
        return false;
    }
    while (query.next())
        onRow(query);
    if (query.lastError().isValid()) {
        qWarning().noquote() << "SqlRows::each fetch error, cmd" << statement << "-"
                             << query.lastError().text();
        return false;
    }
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
