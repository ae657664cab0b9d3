#include "app/pages/devicelistmanage/ImportFileCause.h"

#include "model/DataSetXml.h"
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
    return QStringLiteral(
               "The file has the root element %1 but not the groups and devices a device list "
               "holds in it. Export the device list again.")
        .arg(rootText(root));
}

}
