#pragma once

#include "model/DataObjXmlItem.h"

#include <QByteArray>
#include <QList>

// Writes an XML data set "1.1" straight from its items, piece by piece, in
// the system's byte layout (XmlTextWriter's): the declaration, the root
// element, one container per record kind in the order the kinds first
// occur, each holding that kind's items in list order. No element tree is
// built and nothing but the piece asked for is held as text; each record is
// let go once its item is written.
//
// The whole input is checked first: with a status list whose length differs
// from the items, or a written value that XML 1.0 cannot carry, the writer
// is not valid and writes nothing. Null records and records of no data-set
// kind are left out, their statuses with them.
class DataSetXmlWriter
{
public:
    // `statuses`, when given, holds one status per item: written as "err_code".
    explicit DataSetXmlWriter(DataObjXmlItemList items, const QList<int> *statuses = nullptr);

    bool isValid() const { return m_valid; }
    bool atEnd() const { return m_stage == Stage::Done; }

    // Appends the next part of the document to `out`, at least `size` bytes
    // unless the document ends first. False when nothing was left to write
    // (or the writer is not valid).
    bool writeNext(QByteArray &out, qsizetype size);

private:
    enum class Stage { Head, ContainerStart, Items, ContainerEnd, RootEnd, Done };

    bool _check(const QList<int> *statuses);
    void _step(QByteArray &out);
    void _writeItem(QByteArray &out, qsizetype position);

    DataObjXmlItemList m_items;
    QList<int> m_statuses;
    // The kind index of each item; -1 leaves it out.
    QList<qint8> m_kindOf;
    // The kinds in the order they first occur.
    QList<int> m_containers;
    bool m_valid = false;
    Stage m_stage = Stage::Head;
    qsizetype m_container = 0;
    qsizetype m_position = 0;
};
