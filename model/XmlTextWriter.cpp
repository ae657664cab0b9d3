/*
 * Writes an element tree as indented UTF-8 XML. write first walks the whole tree with isWritable,
 * which checks every name and attribute with isXmlText, and builds text only after that, so a
 * refused tree leaves the output untouched. writeElement recurses through the children with one
 * more blank of indent per level, and escapeAttribute prepares each attribute value. Element and
 * attribute names are written as given, without escaping.
 */
#include "model/XmlTextWriter.h"

#include <utility>

bool XmlTextWriter::write(const XmlTextElement &root, QByteArray &out)
{
    if (!isWritable(root))
        return false;
    // Written as UTF-8 piece by piece: a document of megabytes is never
    // held as UTF-16 text as well.
    QByteArray text = QByteArrayLiteral("<?xml version='1.0' encoding='UTF-8'?>\n");
    writeElement(root, 0, text);
    out = std::move(text);
    return true;
}

bool XmlTextWriter::isXmlText(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        // A high surrogate must be followed by a low one; the pair stands for a character above
        // U+FFFF and is accepted as a whole.
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= text.size() || !QChar::isLowSurrogate(text.at(i + 1).unicode()))
                return false;
            ++i;
            continue;
        }
        // A lone low surrogate, 0xDC00 to 0xDFFF, falls between the two ranges and fails, as do
        // U+0001 and U+FFFE.
        const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF)
                             || (c >= 0xE000 && c <= 0xFFFD);
        if (!allowed)
            return false;
    }
    return true;
}

QString XmlTextWriter::escapeAttribute(const QString &value)
{
    QString escaped;
    escaped.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        switch (c.unicode()) {
        case '&':
            escaped += QLatin1String("&amp;");
            break;
        case '<':
            escaped += QLatin1String("&lt;");
            break;
        case '"':
            escaped += QLatin1String("&quot;");
            break;
        case '>':
            // ">" is escaped only where it would complete "]]>", so "a]]>b" becomes "a]]&gt;b".
            escaped += escaped.endsWith(QLatin1String("]]")) ? QLatin1String("&gt;") : QLatin1String(">");
            break;
        // Written as character references, these survive the attribute-value normalization an XML
        // reader applies, which would turn them into blanks.
        case '\t':
            escaped += QLatin1String("&#x9;");
            break;
        case '\n':
            escaped += QLatin1String("&#xa;");
            break;
        case '\r':
            escaped += QLatin1String("&#xd;");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

bool XmlTextWriter::isWritable(const XmlTextElement &element)
{
    if (!isXmlText(element.name))
        return false;
    for (const auto &attribute : element.attributes) {
        if (!isXmlText(attribute.first) || !isXmlText(attribute.second))
            return false;
    }
    for (const XmlTextElement &child : element.children) {
        if (!isWritable(child))
            return false;
    }
    return true;
}

void XmlTextWriter::writeElement(const XmlTextElement &element, int depth, QByteArray &text)
{
    const QByteArray name = element.name.toUtf8();
    text.append(depth, ' ').append('<').append(name);
    for (const auto &attribute : element.attributes) {
        text.append(' ').append(attribute.first.toUtf8()).append("=\"");
        text.append(escapeAttribute(attribute.second).toUtf8()).append('"');
    }
    // A childless element takes the empty-element form, e.g. <a x="1"/>.
    if (element.children.isEmpty()) {
        text.append("/>\n");
        return;
    }
    text.append(">\n");
    for (const XmlTextElement &child : element.children)
        writeElement(child, depth + 1, text);
    text.append(depth, ' ').append("</").append(name).append(">\n");
}
