#include "model/XmlSafeReader.h"

#include <QXmlStreamReader>

namespace {
// Well-formed and without a document type declaration.
bool isPlainDocument(const QByteArray &input)
{
    QXmlStreamReader reader(input);
    reader.setNamespaceProcessing(false);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::DTD)
            return false;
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
