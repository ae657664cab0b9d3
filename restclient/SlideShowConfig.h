#pragma once

#include <QByteArray>
#include <QFileInfo>

// Turns a slideshow's "index.xml" into the JSON configuration that the
// device's slideshow upload carries. Only positions in the tree and
// attribute names count, never element names: the root (enable_full), its
// first child (the preload container, whose first five children are the
// preload entries) and that child's next sibling (the user-defined
// container, every child an entry). Missing parts take defaults; attribute
// texts are copied unchanged as JSON strings.
class SlideShowConfig
{
public:
    // UTF-8 JSON text; empty when the file cannot be read or is not
    // well-formed XML (documents with a DOCTYPE are refused too).
    static QByteArray _slideShowXmlToJson(const QFileInfo &file);
};
