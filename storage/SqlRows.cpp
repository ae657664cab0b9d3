#include "storage/SqlRows.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

bool SqlRows::fetch(const QSqlDatabase &db, const QString &statement, const QVariantList &values,
                    QList<QSqlRecord> *rows)
{
    rows->clear();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    bool ok = query.prepare(statement);
    if (ok) {
        for (const QVariant &value : values)
            query.addBindValue(value);
        ok = query.exec();
    }
    if (!ok) {
        qWarning().noquote() << "SqlRows::fetch query error, cmd" << statement << "-"
                             << query.lastError().text();
        return false;
    }
    while (query.next())
        rows->append(query.record());
    if (query.lastError().isValid()) {
        qWarning().noquote() << "SqlRows::fetch fetch error, cmd" << statement << "-"
                             << query.lastError().text();
        rows->clear();
        return false;
    }
    return true;
}

QString SqlRows::text(const QSqlRecord &row, const QString &column)
{
    const QVariant value = row.value(column);
    return value.isNull() ? QString(QLatin1String("")) : value.toString();
}

QVariant SqlRows::bindText(const QString &value)
{
    return value.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(value);
}
