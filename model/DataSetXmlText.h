#pragma once

#include "model/DataObj.h"

#include <QByteArray>

class DataRow;

// The byte layout of an XML data set "1.1" (XmlTextWriter's): the pieces
// the data-set writers put together. Kinds are indexes in dataSetXmlKinds().
class DataSetXmlText
{
public:
    DataSetXmlText() = delete;

    // The declaration and the root element's start tag; a data set without
    // records closes the root at once.
    static void appendHead(QByteArray &out, bool empty);
    static void appendRootEnd(QByteArray &out);
    static void appendContainerStart(QByteArray &out, int kind);
    static void appendContainerEnd(QByteArray &out, int kind);

    // Whether XML 1.0 can carry every value an item of the record writes.
    static bool isWritable(int kind, const DataObj &record);
    // One item: the record's attributes, then its operation and its status
    // when given. The record must be writable.
    static void appendItem(QByteArray &out, int kind, const DataObj &record, const int *opt,
                           const int *status);
    // One item without operation and status from a stored row whose columns
    // are the kind's first keys: the bytes appendItem writes for the record
    // filled from the row's texts (its other keys keep their defaults).
    // False, `out` as it was, when XML 1.0 cannot carry one of the values.
    static bool appendRowItem(QByteArray &out, int kind, const DataRow &row);
};
