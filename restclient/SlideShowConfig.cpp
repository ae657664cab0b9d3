/*
 * Turns a slideshow index XML file into the JSON configuration. The root's enable_full becomes
 * enableFullMode. The children of the root's first child become exactly five preload entries. The
 * children of the next sibling become userDefined entries, which also carry fileSize. Missing
 * attributes take default values, and a file that cannot be opened or parsed gives an empty
 * result.
 */
#include "restclient/SlideShowConfig.h"

#include "model/Json.h"
#include "model/XmlSafeReader.h"

#include <QDebug>
#include <QDomDocument>
#include <QFile>
#include <QVariantList>
#include <QVariantMap>

namespace {
// preload always has this many entries: with fewer nodes, the rest are default entries, and nodes
// past the fifth are ignored.
constexpr int kPreloadEntries = 5;

// A null element (past the end, or a node that is no element) yields the
// defaults only.
QVariantMap entry(const QDomElement &element, bool withFileSize)
{
    QVariantMap map;
    // Attribute values are copied as strings, so a missing duration becomes the text "10", not a
    // number.
    map.insert(QStringLiteral("duration"), element.attribute(QStringLiteral("duration"), QStringLiteral("10")));
    map.insert(QStringLiteral("enabled"), element.attribute(QStringLiteral("enabled"), QStringLiteral("true")));
    if (withFileSize)
        map.insert(QStringLiteral("fileSize"), element.attribute(QStringLiteral("fileSize"), QStringLiteral("0")));
    map.insert(QStringLiteral("isStreaming"),
               element.attribute(QStringLiteral("isStreaming"), QStringLiteral("false")));
    map.insert(QStringLiteral("src"), element.attribute(QStringLiteral("src"), QString()));
    map.insert(QStringLiteral("type"), element.attribute(QStringLiteral("type"), QString()));
    return map;
}
}

QByteArray SlideShowConfig::_slideShowXmlToJson(const QFileInfo &file)
{
    QFile input(file.filePath());
    if (!input.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qDebug() << "_slideShowXmlToJson open failed";
        return QByteArray();
    }
    QDomDocument document;
    const bool parsed = XmlSafeReader::parse(input.readAll(), document);
    input.close();
    if (!parsed)
        return QByteArray();

    const QDomElement root = document.documentElement();
    QVariantMap result;
    result.insert(QStringLiteral("enableFullMode"),
                  root.attribute(QStringLiteral("enable_full"), QStringLiteral("false")));

    // If the first child is not an element, the container is null. Preload is then all defaults,
    // and since the null container has no sibling, userDefined is empty.
    const QDomElement preloadContainer = root.firstChild().toElement();
    const QDomNodeList preloadNodes = preloadContainer.childNodes();
    QVariantList preload;
    for (int i = 0; i < kPreloadEntries; ++i)
        preload.append(entry(preloadNodes.at(i).toElement(), false));
    result.insert(QStringLiteral("preload"), preload);

    const QDomNodeList userNodes = preloadContainer.nextSibling().toElement().childNodes();
    QVariantList userDefined;
    // Any child that is not an element still adds an entry made only of defaults.
    for (int i = 0; i < userNodes.count(); ++i)
        userDefined.append(entry(userNodes.at(i).toElement(), true));
    result.insert(QStringLiteral("userDefined"), userDefined);

    return jsonSerialize(result);
}
