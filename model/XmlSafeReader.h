#pragma once

#include <QByteArray>
#include <QDomDocument>

// Parses XML that comes from outside (REST bodies, uploads, imported files)
// into a DOM. A document that carries a document type declaration is refused,
// so no DTD is read and no declared entity is ever expanded; only the
// predefined entities and character references are understood. A document
// nested deeper than kMaxDepth elements is refused before any DOM is built:
// building a DOM slows down with the square of the depth, and the system's own
// documents are a few levels deep. Whitespace-only text between elements is
// dropped; namespaces are not processed.
class XmlSafeReader
{
public:
    static constexpr int kMaxDepth = 64;

    // False for input that is not well-formed (the empty input included),
    // that has a DOCTYPE or that is nested deeper than kMaxDepth elements
    // (the root is depth 1); `document` is then left unchanged.
    static bool parse(const QByteArray &input, QDomDocument &document);
};
