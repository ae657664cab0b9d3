/*
 * Writes the document as a staged state machine. The constructor checks every item and records its
 * kind. Each writeNext call then runs _step until enough bytes are out, and _step emits one piece
 * per call: the head, a container start, one item, a container end or the root end. It moves
 * through the kinds in m_containers and rescans the items for the current kind.
 */
#include "model/DataSetXmlWriter.h"

#include "model/DataSetXmlKinds.h"
#include "model/DataSetXmlText.h"

#include <utility>

DataSetXmlWriter::DataSetXmlWriter(DataObjXmlItemList items, const QList<int> *statuses)
    : m_items(std::move(items))
{
    // An invalid writer starts at Done, so atEnd is true and writeNext returns false at once.
    m_valid = _check(statuses);
    if (!m_valid)
        m_stage = Stage::Done;
}

bool DataSetXmlWriter::_check(const QList<int> *statuses)
{
    if (statuses && statuses->size() != m_items.size())
        return false;
    if (statuses)
        m_statuses = *statuses;
    m_kindOf.reserve(m_items.size());
    for (const DataObjXmlItem &item : std::as_const(m_items)) {
        // A null record is written like a record of no known kind: not at all.
        const int kind = item.data ? dataSetXmlKindOfType(item.data->typeName()) : -1;
        m_kindOf.append(qint8(kind));
        if (kind < 0)
            continue;
        // Kinds keep their first-occurrence order: items of kinds B, A, B give container B, then
        // container A.
        if (!m_containers.contains(kind))
            m_containers.append(kind);
        if (!DataSetXmlText::isWritable(kind, *item.data))
            return false;
    }
    return true;
}

bool DataSetXmlWriter::writeNext(QByteArray &out, qsizetype size)
{
    if (atEnd())
        return false;
    const qsizetype start = out.size();
    // A step is never split, so a call can pass `size`; asking for 1 byte still writes the whole
    // head.
    while (!atEnd() && out.size() - start < size)
        _step(out);
    return true;
}

void DataSetXmlWriter::_step(QByteArray &out)
{
    switch (m_stage) {
    case Stage::Head:
        DataSetXmlText::appendHead(out, m_containers.isEmpty());
        m_stage = m_containers.isEmpty() ? Stage::Done : Stage::ContainerStart;
        return;
    case Stage::ContainerStart:
        DataSetXmlText::appendContainerStart(out, m_containers.at(m_container));
        m_position = 0;
        m_stage = Stage::Items;
        return;
    case Stage::Items:
        // One item per step; items of other kinds are passed over.
        while (m_position < m_items.size() && m_kindOf.at(m_position) != m_containers.at(m_container))
            ++m_position;
        if (m_position < m_items.size())
            _writeItem(out, m_position++);
        else
            m_stage = Stage::ContainerEnd;
        return;
    case Stage::ContainerEnd:
        DataSetXmlText::appendContainerEnd(out, m_containers.at(m_container));
        // Each later container restarts the scan at item 0, because ContainerStart resets
        // m_position.
        m_stage = ++m_container < m_containers.size() ? Stage::ContainerStart : Stage::RootEnd;
        return;
    case Stage::RootEnd:
        DataSetXmlText::appendRootEnd(out);
        m_items.clear();
        m_stage = Stage::Done;
        return;
    case Stage::Done:
        return;
    }
}

void DataSetXmlWriter::_writeItem(QByteArray &out, qsizetype position)
{
    DataObjXmlItem &item = m_items[position];
    // Statuses are indexed by the item's place in the full list, so the status of a left-out item
    // is never read.
    DataSetXmlText::appendItem(out, m_kindOf.at(position), *item.data,
                               item.noOpt ? nullptr : &item.opt,
                               m_statuses.isEmpty() ? nullptr : &m_statuses.at(position));
    // Written once: the record is not needed any more.
    item.data.reset();
}
