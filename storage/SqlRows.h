#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <functional>

// Runs one read statement with every value bound and steps through its
// result, handing each row to the caller as it comes: no row is copied or
// kept. Columns are read by their index in the statement's select list. A
// statement that cannot run or step is logged (statement and driver text,
// never the values) and answers false; rows handed over before a failed step
// are the caller's to drop.
class SqlRows
{
public:
    using RowHandler = std::function<void(const QSqlQuery &row)>;

    static bool each(const QSqlDatabase &db, const QString &statement, const QVariantList &values,
                     const RowHandler &onRow);

    // A column as text; NULL and a column outside the row read as the empty text.
    static QString text(const QSqlQuery &row, int column);
    // A text value for binding: never SQL NULL.
    static QVariant bindText(const QString &value);
};
