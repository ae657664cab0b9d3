#pragma once

#include <QByteArray>
#include <QDomDocument>

// Parses XML that comes from outside (REST bodies, uploads, imported files)
// into a DOM. A document that carries a document type declaration is refused,
// so no DTD is read and no declared entity is ever expanded; only the
// predefined entities and character references are understood. Whitespace-only
// text between elements is dropped; namespaces are not processed.
class XmlSafeReader
{
public:
    // False for input that is not well-formed (the empty input included) or
    // that has a DOCTYPE; `document` is then left unchanged.
    static bool parse(const QByteArray &input, QDomDocument &document);
};
