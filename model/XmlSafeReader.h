#pragma once

#include <QByteArray>
#include <QDomDocument>
#include <QString>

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

    // Why a document was refused, for a person to read: the parser's message
    // and the line it stopped at (0 for empty input).
    struct Refusal
    {
        QString message;
        qint64 line = 0;
    };

    // False for input that is not well-formed (the empty input included),
    // that has a DOCTYPE or that is nested deeper than kMaxDepth elements
    // (the root is depth 1); `document` is then left unchanged and `refusal`,
    // when given, says why.
    static bool parse(const QByteArray &input, QDomDocument &document, Refusal *refusal = nullptr);
};
