/*
 * Parses outside XML in two passes. A stream reader first checks for a DOCTYPE, the nesting depth
 * and well-formedness, and only input that passes goes to QDomDocument. The caller's document
 * changes only when parsing succeeds.
 */
#include "model/XmlSafeReader.h"

#include <QXmlStreamReader>

namespace {
// Well-formed, without a document type declaration and no deeper than the
// bound. Stops at the first element past the bound, so deep input is refused
// after reading only its first levels.
bool isPlainDocument(const QByteArray &input, XmlSafeReader::Refusal &refusal)
{
    QXmlStreamReader reader(input);
    reader.setNamespaceProcessing(false);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            refusal = {QStringLiteral("a document type declaration is not accepted"),
                       reader.lineNumber()};
            return false;
        case QXmlStreamReader::StartElement:
            // Depth counts the elements open at once, so with a bound of 64 the 65th nested start
            // element stops the check.
            if (++depth > XmlSafeReader::kMaxDepth) {
                refusal = {QStringLiteral("elements nested deeper than %1 levels")
                               .arg(XmlSafeReader::kMaxDepth),
                           reader.lineNumber()};
                return false;
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    // A parse error also ends the loop, and it is reported here.
    if (reader.hasError())
        refusal = {reader.errorString(), reader.lineNumber()};
    return !reader.hasError();
}
}

bool XmlSafeReader::parse(const QByteArray &input, QDomDocument &document, Refusal *refusal)
{
    Refusal reason {QStringLiteral("no content"), 0};
    bool parsed = false;
    QDomDocument dom;
    if (!input.isEmpty() && isPlainDocument(input, reason)) {
        QString message;
        int line = 0;
        parsed = dom.setContent(input, false, &message, &line);
        reason = {message, line};
    }
    if (parsed)
        document = dom;
    else if (refusal)
        *refusal = reason;
    return parsed;
}
