#pragma once

#include "model/XmlTextElement.h"

#include <QByteArray>

// Writes the system's XML documents byte for byte: the declaration
// "<?xml version='1.0' encoding='UTF-8'?>", then one element per line,
// indented by one blank per level, every line ending in a line feed.
// Elements without children take the empty-element form; attributes stand
// in double quotes in the order they were set.
class XmlTextWriter
{
public:
    // Replaces `out` with the document of `root`. Returns false and leaves
    // `out` untouched when a name or value holds a character that XML 1.0
    // cannot carry (a control character other than tab, line feed and
    // carriage return, a lone surrogate, U+FFFE or U+FFFF).
    static bool write(const XmlTextElement &root, QByteArray &out);

    // True when every character of `text` may stand in an XML 1.0 document.
    static bool isXmlText(const QString &text);
    // An attribute value as it stands between double quotes: "&", "<" and
    // '"' as entity references, ">" only after "]]", tab, line feed and
    // carriage return as character references.
    static QString escapeAttribute(const QString &value);

private:
    static bool isWritable(const XmlTextElement &element);
    static void writeElement(const XmlTextElement &element, int depth, QByteArray &text);
};
