#include "model/DataSetXmlStream.h"

#include "model/DataSetXmlKinds.h"
#include "model/DataSetXmlText.h"

bool DataSetXmlStream::add(const pDataObj &record, QByteArray &out)
{
    const int kind = record ? dataSetXmlKindOfType(record->typeName()) : -1;
    if (kind < 0)
        return true;
    if (m_closed.contains(kind) || !DataSetXmlText::isWritable(kind, *record))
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
    DataSetXmlText::appendItem(out, kind, *record, nullptr, nullptr);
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
