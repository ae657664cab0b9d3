/*
 * Reads and writes the XML data set and the root-element helpers shared by the system's XML
 * documents. Reading parses the input into a DOM, checks the root and version, and walks the
 * containers in document order. For each container of a known kind, it turns each item element
 * into a record plus an optional operation and status. The list and write-item overloads wrap the
 * general reader and writer, filtering by whether an item carries an operation. xmlVersionOf
 * streams only up to the root start tag, to tell the version before a full parse.
 */
#include "model/DataSetXml.h"

#include "model/DataSetXmlKinds.h"
#include "model/DataSetXmlWriter.h"
#include "model/XmlSafeReader.h"

#include <QXmlStreamReader>

#include <limits>
#include <utility>

namespace {

const QString kDataSetVersion = QStringLiteral("1.1");
const QString kVersionAttribute = QStringLiteral("Version");
const QString kOptAttribute = QStringLiteral("opt");
const QString kStatusAttribute = QStringLiteral("err_code");

// The decimal status of an item; an absent or garbled one is no status at all.
int itemStatus(const QDomElement &element)
{
    bool ok = false;
    // Base-10 parse; a missing attribute or non-numeric text gives NoStatus rather than 0.
    const int status = element.attribute(kStatusAttribute).toInt(&ok, 10);
    return ok ? status : int(StorageStatus::NoStatus);
}

void readKeys(const QDomElement &element, const QList<int> &keys, DataObj &record)
{
    // Each key's attribute is named by the record's key name; an absent attribute sets the empty
    // text.
    for (int key : keys)
        record.setValueAt(key, element.attribute(record.key(key), QString("")));
}

DataObjXmlItem readItem(const DataSetXmlKind &kind, const QDomElement &element)
{
    DataObjXmlItem item;
    item.data = kind.create();
    readKeys(element, kind.keys, *item.data);
    // The swap keys are read only when the swp_owner_tag attribute is present and non-empty;
    // otherwise they keep the record's initial values.
    if (kind.isOwnership() && !element.attribute(QStringLiteral("swp_owner_tag")).isEmpty())
        readKeys(element, dataSetXmlSwapKeys(), *item.data);
    // Marked clean only after every value is read in.
    item.data->markClean();
    item.opt = optCodeFromName(element.attribute(kOptAttribute));
    // An item whose opt code is e_none counts as carrying no operation.
    item.noOpt = item.opt == DataSet::e_none;
    return item;
}

void readContainer(const DataSetXmlKind &kind, const QDomElement &container, DataObjXmlItemList &items,
                   QList<int> *statuses)
{
    // Items and statuses are appended in step, one status per item, so they stay aligned when both
    // lists start aligned.
    for (const QDomElement &element : xmlContainerItems(container, QLatin1String(kind.item))) {
        items.append(readItem(kind, element));
        if (statuses)
            statuses->append(itemStatus(element));
    }
}

} // namespace

int writeDataSetXml(const DataObjXmlItemList &items, const QList<int> *statuses, QByteArray &out)
{
    DataSetXmlWriter writer(items, statuses);
    QByteArray text;
    // The largest possible chunk limit makes the writer emit the whole document in one call; on
    // failure `out` is left untouched.
    if (!writer.writeNext(text, std::numeric_limits<qsizetype>::max()))
        return -1;
    out = std::move(text);
    return 0;
}

int dataObjListToDataObjXML(const DataObjList &records, const QList<int> *statuses, QByteArray &out)
{
    DataObjXmlItemList items;
    items.reserve(records.size());
    for (const pDataObj &record : records)
        items.append(DataObjXmlItem{true, record, DataSet::e_none});
    return writeDataSetXml(items, statuses, out);
}

int dataObjListToDataObjXML(const DataSetItemList &writeItems, const QList<int> *statuses, QByteArray &out)
{
    DataObjXmlItemList items;
    items.reserve(writeItems.size());
    for (const DataSetItem &item : writeItems)
        items.append(DataObjXmlItem{item.opt == DataSet::e_none, item.data, item.opt});
    return writeDataSetXml(items, statuses, out);
}

int dataObjXMLtoDataObjList(const QByteArray &input, DataObjXmlItemList &items, QList<int> *statuses)
{
    QDomDocument document;
    // Parse failure returns -1 before anything is appended.
    if (!XmlSafeReader::parse(input, document))
        return -1;
    const QDomElement root = document.documentElement();
    if (!isXmlRoot(root, kDataSetVersion))
        return -1;
    // Children that are not elements, and containers of unknown tags, are skipped. Items come out
    // grouped by container, in document order.
    for (QDomNode child = root.firstChild(); !child.isNull(); child = child.nextSibling()) {
        const QDomElement container = child.toElement();
        const int kindIndex = container.isNull() ? -1 : dataSetXmlKindOfContainer(container.tagName());
        if (kindIndex >= 0)
            readContainer(dataSetXmlKinds().at(kindIndex), container, items, statuses);
    }
    return 0;
}

int dataObjXMLtoDataObjList(const QByteArray &input, DataObjList &records, QList<int> *statuses)
{
    DataObjXmlItemList items;
    // When the read fails, `items` stays empty, so the caller's list is left as it was.
    const int result = dataObjXMLtoDataObjList(input, items, statuses);
    DataObjList collected;
    for (const DataObjXmlItem &item : items) {
        // Items that carry an operation are dropped here.
        if (item.noOpt)
            collected.append(item.data);
    }
    // If every item carried an operation, or nothing was read, the caller's records are kept.
    if (!collected.isEmpty())
        records = collected;
    return result;
}

int dataObjXMLtoDataObjList(const QByteArray &input, DataSetItemList &writeItems, QList<int> *statuses)
{
    DataObjXmlItemList items;
    const int result = dataObjXMLtoDataObjList(input, items, statuses);
    DataSetItemList collected;
    for (const DataObjXmlItem &item : items) {
        // Items without an operation are dropped here.
        if (!item.noOpt)
            collected.append(DataSetItem{item.opt, item.data});
    }
    // If no item carried an operation, the caller's write items are kept.
    if (!collected.isEmpty())
        writeItems = collected;
    return result;
}

QByteArray xmlRootStartTag(const QString &version)
{
    return QByteArray("<") + kXmlRootName + " Version=\"" + version.toUtf8() + "\">";
}

XmlTextElement xmlRootElement(const QString &version)
{
    XmlTextElement root{QLatin1String(kXmlRootName)};
    root.setAttribute(kVersionAttribute, version);
    return root;
}

bool isXmlRoot(const QDomElement &root, const QString &version)
{
    return root.tagName() == QLatin1String(kXmlRootName) && root.attribute(kVersionAttribute) == version;
}

QList<QDomElement> xmlContainerItems(const QDomElement &container, const QString &itemName)
{
    QList<QDomElement> items;
    for (QDomElement element = container.firstChildElement(itemName); !element.isNull();
         element = element.nextSiblingElement(itemName))
        items.append(element);
    return items;
}

QStringList supportedXmlVersions() { return {kDataSetVersion}; }

// The last supported version is the one written as current.
QByteArray currentXmlRootTag() { return xmlRootStartTag(supportedXmlVersions().constLast()); }

QList<QByteArray> supportedXmlRootTagList()
{
    QList<QByteArray> tags;
    for (const QString &version : supportedXmlVersions())
        tags.append(xmlRootStartTag(version));
    return tags;
}

// Each supported root tag, joined by commas.
QByteArray supportedXmlRootTags() { return supportedXmlRootTagList().join(','); }

QString xmlVersionOf(const QByteArray &input)
{
    // The first start element is the root; whatever follows it is left to
    // the reader of the whole document. A document type declaration, which
    // the readers refuse, names no version either.
    QXmlStreamReader reader(input);
    // With namespace processing off, the root name is compared as written, prefix included.
    reader.setNamespaceProcessing(false);
    // On malformed input, atEnd becomes true after the error, so the loop ends with the null text.
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // A document type declaration before the root gives the null text, even if a valid root
        // follows.
        if (token == QXmlStreamReader::DTD)
            return QString();
        if (token != QXmlStreamReader::StartElement)
            continue;
        // Only the first start element is looked at; if it is not the root, the answer is null.
        if (reader.qualifiedName() != QLatin1String(kXmlRootName))
            return QString();
        const QXmlStreamAttributes attributes = reader.attributes();
        return attributes.hasAttribute(kVersionAttribute)
                   ? attributes.value(kVersionAttribute).toString()
                   : QString();
    }
    return QString();
}
