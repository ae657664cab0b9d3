#pragma once

#include "model/DataObj.h"

#include <QByteArrayView>
#include <QString>

// One stored row of a read, handed on column by column without making a
// record of it. The columns are a record kind's keys in key order, as the
// storage's select list has them.
class DataRow
{
public:
    virtual ~DataRow() = default;

    virtual int columns() const = 0;
    // The column's bytes when the value is stored as text (or as a number
    // whose text is its digits); they are the UTF-8 of the value's text
    // whenever they are well-formed UTF-8 of characters an XML document
    // carries (other bytes may read as a text with replacements). False for
    // a value that must be read through text(). Valid until the row moves
    // on.
    virtual bool utf8(int column, QByteArrayView &value) const = 0;
    // The column as a record's value: NULL and a column outside the row read
    // as the empty text.
    virtual QString text(int column) const = 0;

    // The record the row makes of the data set kind `kind` (an index in
    // dataSetXmlKinds()): its values are the row's texts.
    pDataObj record(int kind) const;
};
