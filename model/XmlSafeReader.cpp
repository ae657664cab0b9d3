#include "model/XmlSafeReader.h"

#include <QXmlStreamReader>

namespace {
// Well-formed, without a document type declaration and no deeper than the
// bound. Stops at the first element past the bound, so deep input is refused
// after reading only its first levels.
bool isPlainDocument(const QByteArray &input)
{
    QXmlStreamReader reader(input);
    reader.setNamespaceProcessing(false);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            return false;
        case QXmlStreamReader::StartElement:
            if (++depth > XmlSafeReader::kMaxDepth)
                return false;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    return !reader.hasError();
}
}

bool XmlSafeReader::parse(const QByteArray &input, QDomDocument &document)
{
    if (input.isEmpty() || !isPlainDocument(input))
        return false;
    QDomDocument parsed;
    if (!parsed.setContent(input, false))
        return false;
    document = parsed;
    return true;
}
