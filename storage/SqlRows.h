#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QSqlRecord>
#include <QString>
#include <QVariantList>

// Runs one read statement with every value bound and fetches its whole
// result. A statement that cannot run is logged (statement and driver text,
// never the values) and answers false with no rows.
class SqlRows
{
public:
    static bool fetch(const QSqlDatabase &db, const QString &statement, const QVariantList &values,
                      QList<QSqlRecord> *rows);

    // A column as text; NULL and an absent column read as the empty text.
    static QString text(const QSqlRecord &row, const QString &column);
    // A text value for binding: never SQL NULL.
    static QVariant bindText(const QString &value);
};
