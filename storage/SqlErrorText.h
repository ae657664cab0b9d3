#pragma once

#include <QSqlError>
#include <QString>

// An SQL error as one line: the database's text, then the driver's in
// parentheses. Qt's own text joins the two with a bare space, which reads
// as one garbled sentence.
class SqlErrorText
{
public:
    SqlErrorText() = delete;

    static QString of(const QSqlError &error);
};
