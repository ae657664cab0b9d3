#include "model/DataSetXmlText.h"

#include "model/DataSetXml.h"
#include "model/DataSetXmlKinds.h"
#include "model/Ownership.h"
#include "model/XmlTextWriter.h"

#include <cstring>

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

void DataSetXmlText::appendHead(QByteArray &out, bool empty)
{
    out.append(kDeclaration).append(kRootStart).append(empty ? "/>\n" : ">\n");
}

void DataSetXmlText::appendRootEnd(QByteArray &out)
{
    out.append(kRootEnd);
}

void DataSetXmlText::appendContainerStart(QByteArray &out, int kind)
{
    out.append(kindTexts().at(kind).containerStart);
}

void DataSetXmlText::appendContainerEnd(QByteArray &out, int kind)
{
    out.append(kindTexts().at(kind).containerEnd);
}

bool DataSetXmlText::isWritable(int kind, const DataObj &record)
{
    const DataSetXmlKind &xmlKind = dataSetXmlKinds().at(kind);
    for (int key : xmlKind.keys) {
        if (!XmlTextWriter::isXmlText(record.value(key)))
            return false;
    }
    if (carriesSwap(xmlKind, record)) {
        for (int key : dataSetXmlSwapKeys()) {
            if (!XmlTextWriter::isXmlText(record.value(key)))
                return false;
        }
    }
    return true;
}

void DataSetXmlText::appendItem(QByteArray &out, int kind, const DataObj &record, const int *opt,
                                const int *status)
{
    const DataSetXmlKind &xmlKind = dataSetXmlKinds().at(kind);
    const KindText &text = kindTexts().at(kind);
    out.append(text.itemStart);
    for (int i = 0; i < xmlKind.keys.size(); ++i)
        appendAttribute(out, text.names.at(i), record.value(xmlKind.keys.at(i)));
    if (carriesSwap(xmlKind, record)) {
        const QList<int> &swapKeys = dataSetXmlSwapKeys();
        for (int i = 0; i < swapKeys.size(); ++i)
            appendAttribute(out, text.swapNames.at(i), record.value(swapKeys.at(i)));
    }
    if (opt)
        appendAttribute(out, kOptStart, optCodeName(*opt));
    if (status)
        appendAttribute(out, kStatusStart, QString::number(*status));
    out.append("/>\n");
}
