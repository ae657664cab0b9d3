#pragma once

#include "model/DataObj.h"

#include <QByteArray>
#include <QList>

class DataRow;

// Writes an XML data set "1.1" of records without operations while they
// come, one record at a time, so that no list of them is ever needed. Fed
// the records of a list grouped by kind (DataObjSink's order), it writes the
// bytes DataSetXmlWriter writes for that list.
class DataSetXmlStream
{
public:
    // Appends the record's item, preceded by the start of its kind's
    // container (and the end of the one before). Null records and records of
    // no data-set kind are left out. False, appending nothing, when XML
    // cannot carry one of its values or its kind's container was closed
    // already (the records came not grouped by kind).
    bool add(const pDataObj &record, QByteArray &out);
    // The same for the record of kind `typeName` that a stored row makes,
    // written from the row's bytes; after a false the document is broken
    // (it may end in the head of the row's container).
    bool addRow(const char *typeName, const DataRow &row, QByteArray &out);
    // Appends the rest of the document; once, after the last add.
    void finish(QByteArray &out);

private:
    // Opens the kind's container unless it is the open one; false when it
    // was closed already.
    bool _enter(int kind, QByteArray &out);

    bool m_started = false;
    // The open container's kind; -1 none.
    int m_kind = -1;
    QList<int> m_closed;
    // The kind of the last row's type name.
    const char *m_rowType = nullptr;
    int m_rowKind = -1;
};
