#include "model/DataSetXmlWriter.h"

#include "model/DataSetXml.h"
#include "model/DataSetXmlKinds.h"
#include "model/Ownership.h"
#include "model/XmlTextWriter.h"

#include <cstring>
#include <utility>

namespace {
const QByteArray kDeclaration = QByteArrayLiteral("<?xml version='1.0' encoding='UTF-8'?>\n");
const QByteArray kRootStart = QByteArrayLiteral("<PyloVKT_DB Version=\"1.1\"");
const QByteArray kRootEnd = QByteArrayLiteral("</PyloVKT_DB>\n");

// Per kind, what every item of it starts with and its attribute names
// (` name="`), as UTF-8.
struct KindText
{
    QByteArray itemStart;
    QList<QByteArray> names;
    QList<QByteArray> swapNames;
    QByteArray containerStart;
    QByteArray containerEnd;
};

QByteArray attributeStart(const QString &name)
{
    return ' ' + name.toUtf8() + "=\"";
}

const QList<KindText> &kindTexts()
{
    static const QList<KindText> texts = [] {
        QList<KindText> all;
        for (const DataSetXmlKind &kind : dataSetXmlKinds()) {
            const pDataObj prototype = kind.create();
            KindText text;
            text.itemStart = QByteArray("  <") + kind.item;
            for (int key : kind.keys)
                text.names.append(attributeStart(prototype->key(key)));
            if (kind.isOwnership()) {
                for (int key : dataSetXmlSwapKeys())
                    text.swapNames.append(attributeStart(prototype->key(key)));
            }
            text.containerStart = QByteArray(" <") + kind.container + ">\n";
            text.containerEnd = QByteArray(" </") + kind.container + ">\n";
            all.append(text);
        }
        return all;
    }();
    return texts;
}

const QByteArray kOptStart = attributeStart(QStringLiteral("opt"));
const QByteArray kStatusStart = attributeStart(QStringLiteral("err_code"));

// Appends a value as it stands between double quotes, encoded as UTF-8,
// escaped as XmlTextWriter::escapeAttribute does. The value holds only
// characters XML can carry (surrogates come in pairs).
void appendEscaped(QByteArray &out, const QString &value)
{
    const qsizetype start = out.size();
    // The longest a UTF-16 unit grows to: "&quot;".
    out.resize(start + value.size() * 6);
    char *p = out.data() + start;
    const char16_t *c = reinterpret_cast<const char16_t *>(value.utf16());
    const char16_t *const end = c + value.size();
    int closingBrackets = 0;
    for (; c < end; ++c) {
        const char16_t unit = *c;
        const int brackets = closingBrackets;
        closingBrackets = unit == u']' ? closingBrackets + 1 : 0;
        const auto put = [&p](const char *text, int length) {
            memcpy(p, text, size_t(length));
            p += length;
        };
        switch (unit) {
        case u'&':
            put("&amp;", 5);
            continue;
        case u'<':
            put("&lt;", 4);
            continue;
        case u'"':
            put("&quot;", 6);
            continue;
        case u'>':
            if (brackets >= 2)
                put("&gt;", 4);
            else
                *p++ = '>';
            continue;
        case u'\t':
            put("&#x9;", 5);
            continue;
        case u'\n':
            put("&#xa;", 5);
            continue;
        case u'\r':
            put("&#xd;", 5);
            continue;
        default:
            break;
        }
        if (unit < 0x80) {
            *p++ = char(unit);
        } else if (unit < 0x800) {
            *p++ = char(0xC0 | (unit >> 6));
            *p++ = char(0x80 | (unit & 0x3F));
        } else if (QChar::isHighSurrogate(unit)) {
            const char32_t code = QChar::surrogateToUcs4(unit, *++c);
            *p++ = char(0xF0 | (code >> 18));
            *p++ = char(0x80 | ((code >> 12) & 0x3F));
            *p++ = char(0x80 | ((code >> 6) & 0x3F));
            *p++ = char(0x80 | (code & 0x3F));
        } else {
            *p++ = char(0xE0 | (unit >> 12));
            *p++ = char(0x80 | ((unit >> 6) & 0x3F));
            *p++ = char(0x80 | (unit & 0x3F));
        }
    }
    out.resize(p - out.constData());
}

void appendAttribute(QByteArray &out, const QByteArray &start, const QString &value)
{
    out.append(start);
    appendEscaped(out, value);
    out.append('"');
}

bool carriesSwap(const DataSetXmlKind &kind, const DataObj &record)
{
    return kind.isOwnership() && !record.value(Ownership::e_swp_owner_tag).isEmpty();
}
}

DataSetXmlWriter::DataSetXmlWriter(DataObjXmlItemList items, const QList<int> *statuses)
    : m_items(std::move(items))
{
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
    const QList<DataSetXmlKind> &kinds = dataSetXmlKinds();
    m_kindOf.reserve(m_items.size());
    for (const DataObjXmlItem &item : std::as_const(m_items)) {
        // A null record is written like a record of no known kind: not at all.
        const int kindIndex = item.data ? dataSetXmlKindOfType(item.data->typeName()) : -1;
        m_kindOf.append(qint8(kindIndex));
        if (kindIndex < 0)
            continue;
        if (!m_containers.contains(kindIndex))
            m_containers.append(kindIndex);
        const DataSetXmlKind &kind = kinds.at(kindIndex);
        const DataObj &record = *item.data;
        for (int key : kind.keys) {
            if (!XmlTextWriter::isXmlText(record.value(key)))
                return false;
        }
        if (carriesSwap(kind, record)) {
            for (int key : dataSetXmlSwapKeys()) {
                if (!XmlTextWriter::isXmlText(record.value(key)))
                    return false;
            }
        }
    }
    return true;
}

bool DataSetXmlWriter::writeNext(QByteArray &out, qsizetype size)
{
    if (atEnd())
        return false;
    const qsizetype start = out.size();
    while (!atEnd() && out.size() - start < size)
        _step(out);
    return true;
}

void DataSetXmlWriter::_step(QByteArray &out)
{
    switch (m_stage) {
    case Stage::Head:
        out.append(kDeclaration).append(kRootStart);
        if (m_containers.isEmpty()) {
            out.append("/>\n");
            m_stage = Stage::Done;
        } else {
            out.append(">\n");
            m_stage = Stage::ContainerStart;
        }
        return;
    case Stage::ContainerStart:
        out.append(kindTexts().at(m_containers.at(m_container)).containerStart);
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
        out.append(kindTexts().at(m_containers.at(m_container)).containerEnd);
        m_stage = ++m_container < m_containers.size() ? Stage::ContainerStart : Stage::RootEnd;
        return;
    case Stage::RootEnd:
        out.append(kRootEnd);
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
    const int kindIndex = m_kindOf.at(position);
    const DataSetXmlKind &kind = dataSetXmlKinds().at(kindIndex);
    const KindText &text = kindTexts().at(kindIndex);
    const DataObj &record = *item.data;
    out.append(text.itemStart);
    for (int i = 0; i < kind.keys.size(); ++i)
        appendAttribute(out, text.names.at(i), record.value(kind.keys.at(i)));
    if (carriesSwap(kind, record)) {
        const QList<int> &swapKeys = dataSetXmlSwapKeys();
        for (int i = 0; i < swapKeys.size(); ++i)
            appendAttribute(out, text.swapNames.at(i), record.value(swapKeys.at(i)));
    }
    if (!item.noOpt)
        appendAttribute(out, kOptStart, optCodeName(item.opt));
    if (!m_statuses.isEmpty())
        appendAttribute(out, kStatusStart, QString::number(m_statuses.at(position)));
    out.append("/>\n");
    // Written once: the record is not needed any more.
    item.data.reset();
}
