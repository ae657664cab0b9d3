/*
 * Parses and writes "key=value" items joined by "&". parseParams splits the text on "&", decodes
 * each item when base64 is set, and splits at the first "=", trimming both sides. serializeParams
 * joins the map back in key order, encoding each whole item when the flag is set. isBase64Text
 * decides whether a text is in the encoded form.
 */
#include "model/HttpParamCodecData.h"

#include <QRegularExpression>

HttpParamCodecData::HttpParamCodecData(const QString &text, bool base64)
    : HttpParamCodecData(parseParams(text.toUtf8(), base64))
{
}

HttpParamCodecData HttpParamCodecData::parseParams(const QByteArray &text, bool base64)
{
    HttpParamCodecData codec;
    codec.m_base64 = base64;
    if (text.isEmpty())
        return codec;
    // Items are split before decoding, so a "&" inside a value survives only in base64 form. An
    // empty item, as in "a=1&&b=2", is dropped.
    for (QByteArray item : text.split('&')) {
        if (base64)
            item = QByteArray::fromBase64(item);
        const int separator = int(item.indexOf('='));
        if (separator < 0) {
            // An item without "=" becomes a key with an empty value, e.g. "flag" → flag = "".
            if (!item.isEmpty())
                codec.m_entries.insert(item, QByteArray(""));
            continue;
        }
        // Only the first "=" splits: "a=b=c" gives key "a" with value "b=c". A repeated key keeps
        // its last value, since QMap::insert replaces.
        codec.m_entries.insert(item.left(separator).trimmed(), item.mid(separator + 1).trimmed());
    }
    return codec;
}

QByteArray HttpParamCodecData::serializeParams() const
{
    QByteArray out;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (!out.isEmpty())
            out += '&';
        const QByteArray item = it.key() + '=' + it.value();
        out += m_base64 ? item.toBase64() : item;
    }
    return out;
}

QString HttpParamCodecData::toString(bool base64)
{
    m_base64 = base64;
    const QByteArray text = serializeParams();
    // Values are stored as UTF-8, so the text form is read back as UTF-8.
    return QString::fromUtf8(text.constData(), qsizetype(qstrnlen(text.constData(), size_t(text.size()))));
}

void HttpParamCodecData::insert(const QByteArray &key, const QByteArray &value)
{
    m_entries.insert(key, value);
}

QByteArray HttpParamCodecData::lookup(const QByteArray &key) const
{
    return m_entries.value(key, QByteArray(""));
}

bool isBase64Text(const QByteArray &text)
{
    // Base64 comes in quads, so e.g. "QQ==" passes this check and "QQ=" fails it. An empty text
    // passes here but fails the patterns, which need at least one character before any "=".
    if (text.size() % 4 != 0)
        return false;
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral("\\A[A-Za-z0-9+/]+\\z")),
        QRegularExpression(QStringLiteral("\\A[A-Za-z0-9+/]+=\\z")),
        QRegularExpression(QStringLiteral("\\A[A-Za-z0-9+/]+==\\z")),
    };
    // Only the bytes before the first zero byte are matched, read as Latin-1.
    const QString latin = QString::fromLatin1(text.constData(), qsizetype(qstrnlen(text.constData(), size_t(text.size()))));
    for (const QRegularExpression &pattern : patterns) {
        if (pattern.match(latin).hasMatch())
            return true;
    }
    return false;
}
