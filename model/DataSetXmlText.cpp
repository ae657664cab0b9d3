#include "model/DataSetXmlText.h"

#include "model/DataRow.h"
#include "model/DataSetXml.h"
#include "model/DataSetXmlKinds.h"
#include "model/Ownership.h"
#include "model/XmlTextWriter.h"

#include <array>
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

// How a byte stands in a stored UTF-8 value that is written as it is (and
// which ASCII units of a text are escaped).
enum ByteClass : unsigned char {
    Copied,
    Escaped,     // & < " > and tab, line feed, carriage return
    Lead2,       // starts a sequence of two bytes
    Lead3,       // of three
    Lead4,       // of four
    NotPlain     // a control character, or no well-formed UTF-8
};

constexpr std::array<ByteClass, 256> byteClasses()
{
    std::array<ByteClass, 256> classes {};
    for (int c = 0; c < 256; ++c) {
        if (c < 0x20)
            classes[c] = NotPlain;
        else if (c < 0x80)
            classes[c] = Copied;
        else if (c < 0xC2)
            classes[c] = NotPlain;  // a continuation byte, or the lead of an overlong form
        else if (c < 0xE0)
            classes[c] = Lead2;
        else if (c < 0xF0)
            classes[c] = Lead3;
        else if (c < 0xF5)
            classes[c] = Lead4;
        else
            classes[c] = NotPlain;
    }
    for (unsigned char c : {'&', '<', '"', '>', '\t', '\n', '\r'})
        classes[c] = Escaped;
    return classes;
}

constexpr std::array<ByteClass, 256> kByteClasses = byteClasses();

template <qsizetype Size>
constexpr QByteArrayView literal(const char (&text)[Size])
{
    return QByteArrayView(text, Size - 1);
}

// What an escaped byte or unit stands for: ">" only after "]]".
QByteArrayView escapeOf(unsigned char c, int closingBrackets)
{
    switch (c) {
    case '&':
        return literal("&amp;");
    case '<':
        return literal("&lt;");
    case '"':
        return literal("&quot;");
    case '\t':
        return literal("&#x9;");
    case '\n':
        return literal("&#xa;");
    case '\r':
        return literal("&#xd;");
    default:
        return closingBrackets >= 2 ? literal("&gt;") : literal(">");
    }
}

// Writes `text` at `p`; returns where it ends.
char *put(char *p, QByteArrayView text)
{
    memcpy(p, text.data(), size_t(text.size()));
    return p + text.size();
}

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
        if (unit < 0x80) {
            if (kByteClasses[unit] == Escaped)
                p = put(p, escapeOf(uchar(unit), brackets));
            else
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

bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The length of the well-formed sequence of a character XML 1.0 carries
// at `s` (its lead's class given); 0 for anything else: a sequence cut
// short, an overlong form, a surrogate, U+FFFE, U+FFFF, past U+10FFFF.
int sequenceLength(ByteClass lead, const unsigned char *s, const unsigned char *end)
{
    const int length = lead == Lead2 ? 2 : lead == Lead3 ? 3 : 4;
    if (end - s < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if (!isContinuation(s[i]))
            return 0;
    }
    if (lead == Lead3) {
        if ((s[0] == 0xE0 && s[1] < 0xA0) || (s[0] == 0xED && s[1] >= 0xA0))
            return 0;
        if (s[0] == 0xEF && s[1] == 0xBF && s[2] >= 0xBE)
            return 0;
    } else if (lead == Lead4) {
        if ((s[0] == 0xF0 && s[1] < 0x90) || (s[0] == 0xF4 && s[1] >= 0x90))
            return 0;
    }
    return length;
}

// Writes a stored UTF-8 value at `p` as it stands between double quotes,
// escaped as appendEscaped escapes its text, at most six bytes per byte.
// Null when the value is not plain: then only its text tells what is
// written (a value of such bytes is decoded with replacements, a control
// character is refused).
char *putPlainEscaped(char *p, QByteArrayView value)
{
    const auto *s = reinterpret_cast<const unsigned char *>(value.data());
    const auto *const end = s + value.size();
    int closingBrackets = 0;
    while (s < end) {
        const unsigned char c = *s;
        const ByteClass byteClass = kByteClasses[c];
        const int brackets = closingBrackets;
        closingBrackets = c == ']' ? closingBrackets + 1 : 0;
        if (byteClass == Copied) {
            *p++ = char(c);
            ++s;
            continue;
        }
        if (byteClass == NotPlain)
            return nullptr;
        if (byteClass == Escaped) {
            p = put(p, escapeOf(c, brackets));
            ++s;
            continue;
        }
        const int length = sequenceLength(byteClass, s, end);
        if (length == 0)
            return nullptr;
        memcpy(p, s, size_t(length));
        p += length;
        s += length;
    }
    return p;
}

constexpr int kMostRowKeys = 12;

// Whether the record a row makes carries swap values; true also where
// the row cannot tell without its texts.
bool mayCarrySwap(const DataSetXmlKind &kind, const DataRow &row)
{
    if (!kind.isOwnership())
        return false;
    // An ownership's swap tag is empty by default.
    if (row.columns() <= Ownership::e_swp_owner_tag)
        return false;
    QByteArrayView swapOwnerTag;
    return !row.utf8(Ownership::e_swp_owner_tag, swapOwnerTag) || !swapOwnerTag.isEmpty();
}

// The item of a row that holds every written value, all plain stored
// UTF-8, written in one go; false (`out` holding part of it) for any other
// row, whose record (with its defaults) tells what is written.
bool appendPlainRowItem(QByteArray &out, const DataSetXmlKind &kind, const KindText &text,
                        const DataRow &row)
{
    if (kind.keys.size() > kMostRowKeys || mayCarrySwap(kind, row))
        return false;
    std::array<QByteArrayView, kMostRowKeys> values;
    qsizetype longest = text.itemStart.size() + 3;
    for (qsizetype i = 0; i < kind.keys.size(); ++i) {
        const int column = kind.keys.at(i);
        if (column >= row.columns() || !row.utf8(column, values[i]))
            return false;
        longest += text.names.at(i).size() + 1 + values[i].size() * 6;
    }
    const qsizetype start = out.size();
    out.resize(start + longest);
    char *p = out.data() + start;
    p = put(p, text.itemStart);
    for (qsizetype i = 0; i < kind.keys.size(); ++i) {
        p = put(p, text.names.at(i));
        p = putPlainEscaped(p, values[i]);
        if (!p)
            return false;
        *p++ = '"';
    }
    p = put(p, literal("/>\n"));
    out.resize(p - out.constData());
    return true;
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

bool DataSetXmlText::appendRowItem(QByteArray &out, int kind, const DataRow &row)
{
    const DataSetXmlKind &xmlKind = dataSetXmlKinds().at(kind);
    const qsizetype start = out.size();
    if (appendPlainRowItem(out, xmlKind, kindTexts().at(kind), row))
        return true;
    out.resize(start);
    const pDataObj record = row.record(kind);
    if (!isWritable(kind, *record))
        return false;
    appendItem(out, kind, *record, nullptr, nullptr);
    return true;
}
