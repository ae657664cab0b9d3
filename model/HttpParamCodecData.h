#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// The small key/value text format of the system: items "key=value" joined by
// "&" in ascending byte order of the keys. With the base64 flag each whole
// item is base64-encoded (the "&" separators stay plain).
class HttpParamCodecData
{
public:
    HttpParamCodecData() = default;
    // Parses the UTF-8 bytes of `text`; an empty or null text gives no entries.
    HttpParamCodecData(const QString &text, bool base64);

    static HttpParamCodecData parseParams(const QByteArray &text, bool base64);
    QByteArray serializeParams() const;
    // Sets the base64 flag (it stays set) and returns the text form, up to
    // the first zero byte.
    QString toString(bool base64);

    // Free-keyed access: inserting replaces the value of an existing key;
    // looking up an absent key gives the empty byte string.
    void insert(const QByteArray &key, const QByteArray &value);
    QByteArray lookup(const QByteArray &key) const;
    bool contains(const QByteArray &key) const { return m_entries.contains(key); }

    const QMap<QByteArray, QByteArray> &entries() const { return m_entries; }
    bool isBase64() const { return m_base64; }

protected:
    QMap<QByteArray, QByteArray> m_entries;
    bool m_base64 = false;
};

// True for a non-empty text of whole base64 quads ending in at most two "=".
bool isBase64Text(const QByteArray &text);
