#pragma once

#include "model/DataRow.h"

#include <QVarLengthArray>
#include <QVariant>

#include <array>

struct sqlite3_stmt;

// The current row of a statement stepped through SQLite's own interface.
// Its first `recordColumns` columns make the DataRow (a record's keys); the
// columns after them are read through text(), type() and integer(). Texts and
// values are what the Qt SQLite driver would have handed over for the same
// row, so a row read this way gives the records and checks a QSqlQuery's
// row gives.
class SqliteRow : public DataRow
{
public:
    // `utf8Database`: whether the database stores its texts as UTF-8.
    SqliteRow(sqlite3_stmt *statement, int recordColumns, bool utf8Database);

    // Takes the types of the row the statement has just stepped to.
    void load();

    int columns() const override { return m_recordColumns; }
    bool utf8(int column, QByteArrayView &value) const override;
    QString text(int column) const override;

    // The storage type of a column (SQLITE_INTEGER ... SQLITE_NULL), as
    // stepped; SQLITE_NULL outside the row.
    int type(int column) const;
    // The column as QVariant::toInt reads the Qt driver's value.
    int integer(int column, bool *numeric) const;

private:
    // The column as the Qt driver's value (a null text for NULL, an
    // invalid value outside the row).
    QVariant value(int column) const;

    sqlite3_stmt *m_statement;
    const int m_recordColumns;
    const bool m_utf8Database;
    // Taken before any column is read: reading a column as text may convert
    // it, and the type it then reports is undefined.
    QVarLengthArray<int, 24> m_types;
    // The digits of the integer columns read as bytes (cheaper than
    // SQLite's conversion, which also measures what it wrote).
    mutable QVarLengthArray<std::array<char, 24>, 24> m_digits;
};
