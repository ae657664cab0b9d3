/*
 * Extracts a file name from a Content-Disposition header and cuts it down to a base name.
 * parameters() walks the header from its first semicolon and builds lower-cased name/value pairs.
 * extendedValue() decodes a UTF-8 percent-encoded filename* value, and fromContentDisposition()
 * prefers that value over filename. baseName() strips directories, control characters and blanks,
 * and it caps the UTF-8 length.
 */
#include "upgrade/UpgradeFileName.h"

#include <QList>
#include <QUrl>

namespace {

constexpr int kMaxNameBytes = 255;

struct Parameter
{
    QByteArray name;
    QByteArray value;
};

// Splits "type; a=b; c=\"d;e\"" into its parameters, honouring quoted
// strings with backslash escapes.
QList<Parameter> parameters(const QByteArray &header)
{
    QList<Parameter> result;
    int pos = header.indexOf(';');
    while (pos >= 0 && pos < header.size()) {
        ++pos;
        while (pos < header.size() && (header.at(pos) == ' ' || header.at(pos) == '\t'))
            ++pos;
        const int equals = header.indexOf('=', pos);
        const int nextSemicolon = header.indexOf(';', pos);
        // A segment with no '=' before the next ';' (as in "attachment; inline; filename=a") is
        // skipped. When no ';' follows, pos becomes -1 and the loop ends.
        if (equals < 0 || (nextSemicolon >= 0 && nextSemicolon < equals)) {
            pos = nextSemicolon;
            continue;
        }
        Parameter parameter{header.mid(pos, equals - pos).trimmed().toLower(), QByteArray()};
        pos = equals + 1;
        while (pos < header.size() && (header.at(pos) == ' ' || header.at(pos) == '\t'))
            ++pos;
        // In a quoted value a backslash takes the next byte literally, so "a\"b" gives a"b. An
        // unclosed quote runs to the end, and indexOf from the end returns -1, which ends the
        // loop.
        if (pos < header.size() && header.at(pos) == '"') {
            ++pos;
            while (pos < header.size() && header.at(pos) != '"') {
                if (header.at(pos) == '\\' && pos + 1 < header.size())
                    ++pos;
                parameter.value.append(header.at(pos));
                ++pos;
            }
            // Anything between the closing quote and the next ';' is dropped.
            pos = header.indexOf(';', pos);
        } else {
            const int end = header.indexOf(';', pos);
            parameter.value = header.mid(pos, end < 0 ? -1 : end - pos).trimmed();
            pos = end;
        }
        result.append(parameter);
    }
    return result;
}

// "UTF-8''name%20with%20blanks" (the language part is ignored).
QString extendedValue(const QByteArray &value)
{
    const int first = value.indexOf('\'');
    const int second = first < 0 ? -1 : value.indexOf('\'', first + 1);
    // "UTF-8'en'a%20b" gives "a b". Without two apostrophes, or with a charset other than utf-8 in
    // any case, the text is empty and the caller keeps filename.
    if (second < 0 || value.left(first).toLower() != "utf-8")
        return QString();
    return QString::fromUtf8(QByteArray::fromPercentEncoding(value.mid(second + 1)));
}

} // namespace

QString UpgradeFileName::fromContentDisposition(const QByteArray &header)
{
    QString plain;
    QString extended;
    for (const Parameter &parameter : parameters(header)) {
        if (parameter.name == "filename*")
            extended = extendedValue(parameter.value);
        else if (parameter.name == "filename")
            plain = QString::fromUtf8(parameter.value);
    }
    // When a parameter is repeated, its last occurrence wins. A filename* that decodes to empty
    // falls back to filename.
    return extended.isEmpty() ? plain : extended;
}

QString UpgradeFileName::baseName(const QString &name)
{
    QString base = name;
    base.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // lastIndexOf gives -1 when there is no slash, so mid(0) keeps the whole name; "a\b/c.run"
    // becomes "c.run".
    base = base.mid(base.lastIndexOf(QLatin1Char('/')) + 1);
    base.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    base = base.trimmed();
    // Removes one UTF-16 unit at a time until the UTF-8 form fits in 255 bytes. If that leaves a
    // lone high surrogate at the end, it goes too, so no half pair remains.
    while (base.toUtf8().size() > kMaxNameBytes) {
        base.chop(1);
        if (!base.isEmpty() && base.back().isHighSurrogate())
            base.chop(1);
    }
    // The check comes after trimming, so " .. " also gives an empty text.
    if (base == QLatin1String(".") || base == QLatin1String(".."))
        return QString();
    return base;
}
