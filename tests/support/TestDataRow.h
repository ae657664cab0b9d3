#pragma once

#include "model/DataRow.h"

#include <QByteArray>
#include <QList>
#include <QMap>

// A stored row as the storage hands it over: the bytes of each column, or
// none where the value must be read as text (a number of another form).
// Its texts are what the Qt driver makes of such bytes (a blob's way:
// UTF-8 decoded with replacements).
class TestDataRow : public DataRow
{
public:
    QList<QByteArray> bytes;
    // Columns that only text() reads, and their texts.
    QMap<int, QString> textOnly;

    int columns() const override { return int(bytes.size()); }
    bool utf8(int column, QByteArrayView &value) const override
    {
        if (textOnly.contains(column))
            return false;
        value = bytes.at(column);
        return true;
    }
    QString text(int column) const override
    {
        if (column >= bytes.size())
            return QString(QLatin1String(""));
        return textOnly.contains(column) ? textOnly.value(column)
                                         : QString::fromUtf8(bytes.at(column));
    }
};
