#include "storage/SqliteRow.h"

#include <sqlite3.h>

#include <limits>

namespace {
// An integer's text as QString::number writes it: its decimal digits, a
// minus sign before a negative one.
QByteArrayView digitsOf(sqlite3_int64 number, std::array<char, 24> &buffer)
{
    char *const end = buffer.data() + buffer.size();
    char *p = end;
    // Negative digits throughout: the smallest integer has no positive twin.
    sqlite3_int64 rest = number < 0 ? number : -number;
    do {
        *--p = char('0' - rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (number < 0)
        *--p = '-';
    return QByteArrayView(p, end - p);
}
}

SqliteRow::SqliteRow(sqlite3_stmt *statement, int recordColumns, bool utf8Database)
    : m_statement(statement), m_recordColumns(recordColumns), m_utf8Database(utf8Database)
{
    m_types.resize(sqlite3_column_count(statement));
    m_digits.resize(m_types.size());
}

void SqliteRow::load()
{
    for (int column = 0; column < m_types.size(); ++column)
        m_types[column] = sqlite3_column_type(m_statement, column);
}

int SqliteRow::type(int column) const
{
    return column >= 0 && column < m_types.size() ? m_types[column] : SQLITE_NULL;
}

bool SqliteRow::utf8(int column, QByteArrayView &value) const
{
    const int columnType = type(column);
    const void *bytes = nullptr;
    switch (columnType) {
    case SQLITE_NULL:
        value = QByteArrayView();
        return true;
    case SQLITE_FLOAT:
        // The driver's text of a double is Qt's shortest form, not SQLite's.
        return false;
    case SQLITE_BLOB:
        bytes = sqlite3_column_blob(m_statement, column);
        break;
    case SQLITE_TEXT:
        // In a UTF-16 file the driver reads the text as stored; a conversion
        // to UTF-8 would not give it back where it holds lone surrogates.
        if (!m_utf8Database)
            return false;
        bytes = sqlite3_column_text(m_statement, column);
        break;
    default:
        value = digitsOf(sqlite3_column_int64(m_statement, column), m_digits[column]);
        return true;
    }
    value =
        QByteArrayView(static_cast<const char *>(bytes), sqlite3_column_bytes(m_statement, column));
    return true;
}

QString SqliteRow::text(int column) const
{
    const QVariant columnValue = value(column);
    return columnValue.isNull() ? QString(QLatin1String("")) : columnValue.toString();
}

QVariant SqliteRow::value(int column) const
{
    if (column < 0 || column >= m_types.size())
        return QVariant();
    switch (m_types[column]) {
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(m_statement, column)),
                          sqlite3_column_bytes(m_statement, column));
    case SQLITE_INTEGER:
        return qint64(sqlite3_column_int64(m_statement, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(m_statement, column);
    case SQLITE_NULL:
        return QVariant(QMetaType::fromType<QString>());
    default:
        return QString(static_cast<const QChar *>(sqlite3_column_text16(m_statement, column)),
                       sqlite3_column_bytes16(m_statement, column) / qsizetype(sizeof(QChar)));
    }
}

int SqliteRow::integer(int column, bool *numeric) const
{
    if (type(column) == SQLITE_INTEGER) {
        const sqlite3_int64 number = sqlite3_column_int64(m_statement, column);
        if (number >= std::numeric_limits<int>::min()
            && number <= std::numeric_limits<int>::max()) {
            *numeric = true;
            return int(number);
        }
    }
    return value(column).toInt(numeric);
}
