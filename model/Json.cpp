/*
 * Converts between JSON text and QVariant values. JsonReader walks the text once, keeping a
 * position and a nesting counter. jsonParseValue peeks at the next token and hands off to the
 * object, array, string, number or keyword readers, which call back into it for nested values. The
 * writer maps each QVariant type to text through serializeValue, recursing through lists and maps.
 * It reports unsupported or non-finite values through a shared success flag. The date and
 * date-time patterns live in one mutex-guarded global, so the writer can read them on any thread.
 */
#include "model/Json.h"

#include <QDate>
#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>

#include <cmath>

namespace {

// ---------------------------------------------------------------- reading

enum class JsonToken {
    None,
    ObjectStart,
    ObjectEnd,
    ArrayStart,
    ArrayEnd,
    Colon,
    Comma,
    String,
    Number,
    True,
    False,
    Null,
};

// Only JSON's four blanks; any other character, form feed included, ends a skip.
bool isJsonSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// Returns 0 to 15, or -1 for a character that is not a hexadecimal digit.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Reads one value from the start of a text. Every method returns success and
// leaves the position behind what it consumed.
class JsonReader
{
public:
    // Keeps only a reference to the text (m_text), so the string must outlive the reader;
    // jsonParse builds it on a text that lives for the whole call.
    explicit JsonReader(const QString &text) : m_text(text) {}

    bool jsonParseValue(QVariant &value)
    {
        // The peek leaves m_pos untouched, so each branch reads its own token from the start.
        // Numbers are reread whole by parseNumber.
        switch (peekToken()) {
        case JsonToken::ObjectStart:
            return parseObject(value);
        case JsonToken::ArrayStart:
            return parseArray(value);
        case JsonToken::String:
            return jsonReadString(value);
        case JsonToken::Number:
            value = parseNumber();
            return true;
        case JsonToken::True:
        case JsonToken::False:
        case JsonToken::Null: {
            const JsonToken token = jsonReadToken(m_pos);
            value = token == JsonToken::Null ? QVariant() : QVariant(token == JsonToken::True);
            return true;
        }
        // End of text, an unknown character, or a token that cannot start a value (such as "}",
        // ":" or ",") gives the invalid variant and failure.
        default:
            value = QVariant();
            return false;
        }
    }

private:
    void jsonSkipSpace(int &pos) const
    {
        while (pos < m_text.size() && isJsonSpace(m_text.at(pos)))
            ++pos;
    }

    // Checks the remaining length first, so the comparison never reads past the end.
    bool startsWithAt(int pos, QLatin1String word) const
    {
        return m_text.size() - pos >= word.size()
               && QStringView(m_text).mid(pos, word.size()) == word;
    }

    // Skips blanks, then classifies by the first character. Punctuation and the opening quote are
    // consumed; for a number only its first character; keywords whole. None means end of text or
    // an unrecognised character.
    JsonToken jsonReadToken(int &pos) const
    {
        jsonSkipSpace(pos);
        if (pos >= m_text.size())
            return JsonToken::None;
        const QChar c = m_text.at(pos);
        switch (c.unicode()) {
        case u'{': ++pos; return JsonToken::ObjectStart;
        case u'}': ++pos; return JsonToken::ObjectEnd;
        case u'[': ++pos; return JsonToken::ArrayStart;
        case u']': ++pos; return JsonToken::ArrayEnd;
        case u':': ++pos; return JsonToken::Colon;
        case u',': ++pos; return JsonToken::Comma;
        case u'"': ++pos; return JsonToken::String;
        default: break;
        }
        if (c == u'-' || (c >= u'0' && c <= u'9')) {
            ++pos;
            return JsonToken::Number;
        }
        // Fewer than four characters left cannot hold any keyword, so e.g. a trailing "tr" gives
        // None.
        if (m_text.size() - pos < 4)
            return JsonToken::None;
        const struct { QLatin1String word; JsonToken token; } keywords[] = {
            {QLatin1String("true"), JsonToken::True},
            {QLatin1String("false"), JsonToken::False},
            {QLatin1String("null"), JsonToken::Null},
        };
        for (const auto &keyword : keywords) {
            // Only the prefix is compared, so "nullx" reads as null and "x" is left for the next
            // read.
            if (startsWithAt(pos, keyword.word)) {
                pos += keyword.word.size();
                return keyword.token;
            }
        }
        return JsonToken::None;
    }

    // Works on a copy of the position, so nothing is consumed; the token is read again when it is
    // actually taken.
    JsonToken peekToken() const
    {
        int pos = m_pos;
        return jsonReadToken(pos);
    }

    // Consumes the opening bracket of an array or object, counting the level.
    bool enterNesting()
    {
        // The depth is raised even past the limit, and parseObject and parseArray lower it on
        // every path. E.g. with 257 nested "[" the last call reaches 257 and fails.
        jsonReadToken(m_pos);
        return ++m_depth <= kJsonMaxDepth;
    }

    bool parseObject(QVariant &value)
    {
        QVariantMap map;
        const bool ok = enterNesting() && readMembers(map);
        // Lowered whether or not reading succeeded, so a failure deep inside leaves each outer
        // level's count correct.
        --m_depth;
        // A failed object yields an empty map, not the part read so far. So jsonParse("{") fails
        // with a valid, empty QVariantMap.
        value = ok ? map : QVariantMap();
        return ok;
    }

    bool readMembers(QVariantMap &map)
    {
        // The member name goes through jsonReadString, and the value follows only after a colon
        // token.
        return readItems(JsonToken::ObjectEnd, [&] {
            QVariant name;
            if (!jsonReadString(name) || jsonReadToken(m_pos) != JsonToken::Colon)
                return false;
            QVariant member;
            if (!jsonParseValue(member))
                return false;
            // A repeated name keeps the last value, as QVariantMap::insert replaces.
            map.insert(name.toString(), member);
            return true;
        });
    }

    bool parseArray(QVariant &value)
    {
        QVariantList list;
        const bool ok = enterNesting() && readElements(list);
        --m_depth;
        value = ok ? list : QVariantList();
        return ok;
    }

    bool readElements(QVariantList &list)
    {
        return readItems(JsonToken::ArrayEnd, [&] {
            QVariant element;
            if (!jsonParseValue(element))
                return false;
            list.append(element);
            return true;
        });
    }

    // Reads the items of an array or object up to and including its closing
    // token; commas between items are optional.
    template <typename ReadItem>
    bool readItems(JsonToken close, ReadItem readItem)
    {
        // Commas are consumed and ignored wherever they appear. So "[1 2]", "[,1,,2,]" and "[1,2]"
        // all give [1, 2], and end of text before the closing token fails.
        for (;;) {
            const JsonToken next = peekToken();
            if (next == JsonToken::None)
                return false;
            if (next == close || next == JsonToken::Comma) {
                jsonReadToken(m_pos);
                if (next == close)
                    return true;
            } else if (!readItem()) {
                return false;
            }
        }
    }

    // The opening quote is whatever character comes first after the blanks.
    bool jsonReadString(QVariant &value)
    {
        value = QVariant();
        jsonSkipSpace(m_pos);
        ++m_pos;
        QString result;
        while (m_pos < m_text.size()) {
            const QChar c = m_text.at(m_pos++);
            if (c == u'"') {
                value = result;
                return true;
            }
            // Every character but a quote or backslash, raw line breaks included, is copied
            // unchanged.
            if (c != u'\\') {
                result.append(c);
                continue;
            }
            // A backslash as the last character fails the string.
            if (m_pos >= m_text.size())
                return false;
            const QChar escape = m_text.at(m_pos++);
            switch (escape.unicode()) {
            case u'"':
            case u'\\':
            case u'/': result.append(escape); break;
            case u'b': result.append(u'\b'); break;
            case u'f': result.append(u'\f'); break;
            case u'n': result.append(u'\n'); break;
            case u'r': result.append(u'\r'); break;
            case u't': result.append(u'\t'); break;
            case u'u':
                if (m_text.size() - m_pos < 4)
                    return false;
                result.append(readCodeUnit());
                break;
            default: break; // an unknown escape is dropped
            }
        }
        // The text ended before a closing quote; value stays invalid.
        return false;
    }

    // Four hexadecimal digits; any invalid digit makes the whole unit 0.
    QChar readCodeUnit()
    {
        char16_t unit = 0;
        bool valid = true;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexDigit(m_text.at(m_pos++));
            valid = valid && digit >= 0;
            // Invalid digits still shift in as (digit & 0xf) and still advance the position; only
            // `valid` decides the result. E.g. "00e9" gives U+00E9, while "00g9" gives U+0000.
            unit = char16_t((unit << 4) | (digit & 0xf));
        }
        return QChar(valid ? unit : char16_t(0));
    }

    QVariant parseNumber()
    {
        // Collects the longest run of these characters with no syntax check, so "1-2" or "--" is
        // one run.
        static const QLatin1String numberChars("0123456789+-.eE");
        jsonSkipSpace(m_pos);
        const int start = m_pos;
        while (m_pos < m_text.size() && numberChars.contains(m_text.at(m_pos)))
            ++m_pos;
        return numberFromRun(m_text.mid(start, m_pos - start));
    }

    static QVariant numberFromRun(const QString &run)
    {
        if (run.contains(u'.'))
            return QVariant(run.toDouble());
        bool ok = false;
        if (run.startsWith(u'-')) {
            const int small = run.toInt(&ok);
            if (ok)
                return QVariant(small);
            const qlonglong large = run.toLongLong(&ok);
            return ok ? QVariant(large) : QVariant(run);
        }
        const uint small = run.toUInt(&ok);
        if (ok)
            return QVariant(small);
        const qulonglong large = run.toULongLong(&ok);
        return ok ? QVariant(large) : QVariant(run);
    }

    const QString &m_text;
    int m_pos = 0;
    // The number of arrays and objects currently open, checked against kJsonMaxDepth.
    int m_depth = 0;
};

// ---------------------------------------------------------------- writing

struct JsonPatterns
{
    // Guards both pattern strings; each setter and getter takes it.
    QMutex mutex;
    QString dateTime;
    QString date;
};

JsonPatterns &jsonPatterns()
{
    // A function-local static, built on first use; C++ makes that first construction thread-safe.
    static JsonPatterns patterns;
    return patterns;
}

// Every control character is escaped, so the output is always valid JSON.
QByteArray jsonQuote(const QString &text)
{
    QString quoted;
    quoted.reserve(text.size() + 2);
    quoted.append(u'"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\\': quoted.append(QLatin1String("\\\\")); break;
        case u'"': quoted.append(QLatin1String("\\\"")); break;
        case u'\b': quoted.append(QLatin1String("\\b")); break;
        case u'\f': quoted.append(QLatin1String("\\f")); break;
        case u'\n': quoted.append(QLatin1String("\\n")); break;
        case u'\r': quoted.append(QLatin1String("\\r")); break;
        case u'\t': quoted.append(QLatin1String("\\t")); break;
        default:
            if (c.unicode() < 0x20)
                quoted.append(QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0')));
            else
                quoted.append(c);
        }
    }
    quoted.append(u'"');
    return quoted.toUtf8();
}

// Puts the separator only after a non-empty result.
QByteArray joinByteArrays(const QList<QByteArray> &parts, const QByteArray &separator)
{
    QByteArray joined;
    for (const QByteArray &part : parts) {
        if (!joined.isEmpty())
            joined.append(separator);
        joined.append(part);
    }
    return joined;
}

// Declared ahead because serializeList and serializeMembers recurse into it.
QByteArray serializeValue(const QVariant &data, bool &success);

QByteArray serializeList(const QVariantList &list, bool &success)
{
    QList<QByteArray> parts;
    for (const QVariant &element : list) {
        // serializeValue sets success to true on entry, so this check sees only this element's
        // outcome. The first failure abandons the whole list.
        parts.append(serializeValue(element, success));
        if (!success)
            return QByteArray();
    }
    // An empty list writes "[  ]" with two spaces, as the brackets carry their own.
    return "[ " + joinByteArrays(parts, ", ") + " ]";
}

QByteArray serializeMember(const QString &name, const QVariant &value, bool &success)
{
    const QByteArray text = serializeValue(value, success);
    return success ? jsonQuote(name) + " : " + text : QByteArray();
}

// Serves both maps and hashes. A QVariantMap's members come out in key order, a QVariantHash's in
// its own iteration order.
template <typename Container>
QByteArray serializeMembers(const Container &members, bool &success)
{
    QList<QByteArray> parts;
    for (auto it = members.cbegin(); it != members.cend(); ++it) {
        parts.append(serializeMember(it.key(), it.value(), success));
        if (!success)
            return QByteArray();
    }
    return "{ " + joinByteArrays(parts, ", ") + " }";
}

QByteArray jsonSerializeHash(const QVariantHash &hash, bool &success)
{
    return serializeMembers(hash, success);
}

QByteArray jsonSerializeMap(const QVariantMap &map, bool &success)
{
    return serializeMembers(map, success);
}

// Shortest text that reads back as the same double, in the C locale. The
// reader takes only a number with "." for a double, so the point is always
// there, also before an exponent ("1.0e+20").
QByteArray serializeDouble(double value, bool &success)
{
    // NaN and infinity have no JSON form, so they fail the whole serialization.
    if (!std::isfinite(value)) {
        success = false;
        return QByteArray();
    }
    // Shortest digits that read back as the same double. E.g. 20.0 gives "20", which becomes
    // "20.0" below; 0.5 stays "0.5".
    QByteArray text = QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains('.')) {
        const qsizetype exponent = text.indexOf('e');
        text.insert(exponent < 0 ? text.size() : exponent, ".0");
    }
    return text;
}

// Every listed type fits in qlonglong, so toLongLong below writes its exact value. ULong and
// ULongLong are handled in the switch before this is reached.
bool isSignedIntegral(int typeId)
{
    switch (typeId) {
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return true;
    default:
        return false;
    }
}

QByteArray serializeDateTime(const QDateTime &value)
{
    const QString pattern = jsonDateTimePattern();
    // The pattern is read under the lock on every call, so a change applies to the next value
    // written.
    return jsonQuote(pattern.isEmpty() ? value.toString(Qt::TextDate) : value.toString(pattern));
}

QByteArray serializeDate(QDate value)
{
    const QString pattern = jsonDatePattern();
    return jsonQuote(pattern.isEmpty() ? value.toString(Qt::TextDate) : value.toString(pattern));
}

QByteArray serializeValue(const QVariant &data, bool &success)
{
    success = true;
    const int typeId = data.typeId();
    // Both an invalid variant and a held nullptr write null.
    if (!data.isValid() || typeId == QMetaType::Nullptr)
        return "null";
    switch (typeId) {
    case QMetaType::QVariantList:
    // A QStringList converts through toList into a list of strings.
    case QMetaType::QStringList:
        return serializeList(data.toList(), success);
    case QMetaType::QVariantHash:
        return jsonSerializeHash(data.toHash(), success);
    case QMetaType::QVariantMap:
        return jsonSerializeMap(data.toMap(), success);
    case QMetaType::QString:
        return jsonQuote(data.toString());
    case QMetaType::QByteArray:
        // Each byte becomes one Latin-1 character, so a byte above 0x7F comes out as two UTF-8
        // bytes; e.g. 0xE9 → "é" → C3 A9.
        return jsonQuote(QString::fromLatin1(data.toByteArray()));
    case QMetaType::Double:
    case QMetaType::Float:
        // A float is widened to double first.
        return serializeDouble(data.toDouble(), success);
    case QMetaType::Bool:
        return data.toBool() ? "true" : "false";
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        return QByteArray::number(data.toULongLong());
    case QMetaType::QDateTime:
        return serializeDateTime(data.toDateTime());
    case QMetaType::QDate:
        return serializeDate(data.toDate());
    default:
        break;
    }
    // Types the switch did not cover: the small integer types are written as numbers, then any
    // type QVariant can convert to QString is written as a quoted string, and anything else fails.
    if (isSignedIntegral(typeId))
        return QByteArray::number(data.toLongLong());
    if (data.canConvert<QString>())
        return jsonQuote(data.toString());
    success = false;
    return QByteArray();
}

} // namespace

QVariant jsonParse(const QString &json, bool &success)
{
    success = true;
    // A null text succeeds with the invalid variant. An empty but non-null text goes to the reader
    // and fails, since the peek finds no token.
    if (json.isNull())
        return QVariant();
    QVariant value;
    success = JsonReader(json).jsonParseValue(value);
    return value;
}

// Drops the flag. A failed parse may still return a valid value, such as the empty map from "{".
QVariant jsonParse(const QString &json)
{
    bool success = false;
    return jsonParse(json, success);
}

QByteArray jsonSerialize(const QVariant &data, bool &success)
{
    const QByteArray text = serializeValue(data, success);
    return success ? text : QByteArray();
}

QByteArray jsonSerialize(const QVariant &data)
{
    bool success = false;
    return jsonSerialize(data, success);
}

QString jsonSerializeStr(const QVariant &data, bool &success)
{
    const QByteArray text = jsonSerialize(data, success);
    if (!success)
        return QString();
    // Cuts the text at the first zero byte, if there is one.
    return QString::fromUtf8(text.constData(), int(qstrnlen(text.constData(), size_t(text.size()))));
}

QString jsonSerializeStr(const QVariant &data)
{
    bool success = false;
    return jsonSerializeStr(data, success);
}

// The setters and getters each hold the mutex, so a pattern is never read while half-written;
// getters return a copy.
void jsonSetDateTimePattern(const QString &pattern)
{
    JsonPatterns &patterns = jsonPatterns();
    QMutexLocker locker(&patterns.mutex);
    patterns.dateTime = pattern;
}

void jsonSetDatePattern(const QString &pattern)
{
    JsonPatterns &patterns = jsonPatterns();
    QMutexLocker locker(&patterns.mutex);
    patterns.date = pattern;
}

QString jsonDateTimePattern()
{
    JsonPatterns &patterns = jsonPatterns();
    QMutexLocker locker(&patterns.mutex);
    return patterns.dateTime;
}

QString jsonDatePattern()
{
    JsonPatterns &patterns = jsonPatterns();
    QMutexLocker locker(&patterns.mutex);
    return patterns.date;
}
