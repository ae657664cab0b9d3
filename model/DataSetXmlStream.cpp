/*
 * Writes a data-set document record by record: add and addRow go through _enter, which writes the
 * head once, closes the open container when the kind changes and refuses a kind already closed;
 * finish closes whatever is left open.
 */
#include "model/DataSetXmlStream.h"

#include "model/DataSetXmlKinds.h"
#include "model/DataSetXmlText.h"

bool DataSetXmlStream::add(const pDataObj &record, QByteArray &out)
{
    // A null record or one of no data-set kind counts as success, with nothing written.
    const int kind = record ? dataSetXmlKindOfType(record->typeName()) : -1;
    if (kind < 0)
        return true;
    // The check runs before _enter, so a refused record leaves `out` unchanged.
    if (!DataSetXmlText::isWritable(kind, *record) || !_enter(kind, out))
        return false;
    DataSetXmlText::appendItem(out, kind, *record, nullptr, nullptr);
    return true;
}

bool DataSetXmlStream::addRow(const char *typeName, const DataRow &row, QByteArray &out)
{
    // The cache compares pointers, not text; an equal name at another address is simply looked up
    // again.
    if (typeName != m_rowType) {
        m_rowType = typeName;
        m_rowKind = dataSetXmlKindOfType(QLatin1String(typeName));
    }
    if (m_rowKind < 0)
        return true;
    return _enter(m_rowKind, out) && DataSetXmlText::appendRowItem(out, m_rowKind, row);
}

bool DataSetXmlStream::_enter(int kind, QByteArray &out)
{
    if (m_closed.contains(kind))
        return false;
    if (!m_started) {
        DataSetXmlText::appendHead(out, false);
        m_started = true;
    }
    if (kind != m_kind) {
        if (m_kind >= 0) {
            DataSetXmlText::appendContainerEnd(out, m_kind);
            m_closed.append(m_kind);
        }
        DataSetXmlText::appendContainerStart(out, kind);
        m_kind = kind;
    }
    return true;
}

void DataSetXmlStream::finish(QByteArray &out)
{
    if (!m_started) {
        DataSetXmlText::appendHead(out, true);
        return;
    }
    if (m_kind >= 0)
        DataSetXmlText::appendContainerEnd(out, m_kind);
    DataSetXmlText::appendRootEnd(out);
}
