#include "app/pages/devicelistmanage/ImportFileCause.h"

#include "model/DataSetXml.h"
#include "model/DevListXml.h"
#include "model/XmlSafeReader.h"

#include <QDomDocument>
#include <QDomElement>

namespace _devicelistmanage {

namespace {
const QString kChooseExport = QStringLiteral("Choose a device list exported on this page.");

// `<name Version="x">`, or `<name>` for a root without a version.
QString rootText(const QDomElement &root)
{
    const QString version = root.attribute(QStringLiteral("Version"));
    return version.isEmpty() ? QStringLiteral("<%1>").arg(root.tagName())
                             : QStringLiteral("<%1 Version=\"%2\">").arg(root.tagName(), version);
}

// The parser's message as a sentence of its own.
QString sentence(const QString &message)
{
    const QString text = message.trimmed();
    return text.endsWith(QLatin1Char('.')) ? text : text + QLatin1Char('.');
}

bool isImportedVersion(const QDomElement &root)
{
    return isXmlRoot(root, QStringLiteral("1.0")) || isXmlRoot(root, QStringLiteral("1.1"));
}

// A part of the root as the administrator finds it in the file.
QString partText(const QDomNode &part)
{
    if (part.isElement())
        return QStringLiteral("<%1>").arg(part.nodeName());
    if (part.isCDATASection())
        return QStringLiteral("a CDATA section");
    QString text = part.nodeValue().simplified();
    if (text.size() > 20)
        text = text.left(20) + QStringLiteral("...");
    return QStringLiteral("the text \"%1\"").arg(text);
}

// The line where a part's content starts. The parser gives an element the
// line of its start tag but a text the line where it ends.
int partLine(const QDomNode &part)
{
    if (part.isElement())
        return part.lineNumber();
    const QString text = part.nodeValue();
    qsizetype first = 0;
    while (first < text.size() && text.at(first).isSpace())
        ++first;
    return part.lineNumber() - int(text.mid(first).count(QLatin1Char('\n')));
}

// The first of the root's first two parts that is not where a device list
// has it: Groups first, Devices second. Null when both are in place.
QDomNode misplacedPart(const QDomElement &root)
{
    const QList<QDomNode> parts = devListRootParts(root);
    const QStringList places {QStringLiteral("Groups"), QStringLiteral("Devices")};
    for (int i = 0; i < places.size() && i < parts.size(); ++i) {
        if (!parts.at(i).isElement() || parts.at(i).nodeName() != places.at(i))
            return parts.at(i);
    }
    return QDomNode();
}
}

QString ImportFileCause::of(const QByteArray &fileContent, bool encrypted, const QByteArray &xml)
{
    if (fileContent.isEmpty())
        return QStringLiteral("The file is empty. ") + kChooseExport;
    QDomDocument document;
    XmlSafeReader::Refusal refusal;
    if (!XmlSafeReader::parse(xml, document, &refusal)) {
        if (encrypted)
            return QStringLiteral(
                       "The file is neither XML nor a device list exported with encryption. ")
                   + kChooseExport;
        return QStringLiteral(
                   "The file is not readable as XML, line %1: %2 Correct the file or export "
                   "the device list again.")
            .arg(refusal.line)
            .arg(sentence(refusal.message));
    }
    const QDomElement root = document.documentElement();
    if (!isImportedVersion(root))
        return QStringLiteral(
                   "The file is not a device list: its root element is %1, a device list's is "
                   "%2 (a data set's %3). ")
                   .arg(rootText(root), QString::fromLatin1(xmlRootStartTag(QStringLiteral("1.0"))),
                        QString::fromLatin1(xmlRootStartTag(QStringLiteral("1.1"))))
               + kChooseExport;
    const QDomNode misplaced = misplacedPart(root);
    if (root.firstChildElement(QStringLiteral("Groups")).isNull()
        || root.firstChildElement(QStringLiteral("Devices")).isNull() || misplaced.isNull())
        return QStringLiteral(
                   "The file has the root element %1 but not the groups and devices a device list "
                   "holds in it. Export the device list again.")
            .arg(rootText(root));
    return QStringLiteral(
               "The file has the root element %1 and groups and devices, but line %2 holds %3 "
               "where a device list holds <Groups>, then <Devices> (comments may stand between "
               "them). Move or remove it, or export the device list again.")
        .arg(rootText(root))
        .arg(partLine(misplaced))
        .arg(partText(misplaced));
}

}
