#include "model/DataSetXml.h"

#include "model/BatchDescriptorData.h"
#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"
#include "model/UserData.h"
#include "model/XmlSafeReader.h"
#include "model/XmlTextWriter.h"

#include <QDebug>
#include <QRegularExpression>

namespace {

const QString kDataSetVersion = QStringLiteral("1.1");
const QString kVersionAttribute = QStringLiteral("Version");
const QString kOptAttribute = QStringLiteral("opt");
const QString kStatusAttribute = QStringLiteral("err_code");
constexpr int kSniffLength = 128;

// How one record kind stands in a data set: its container, its item element
// and the key indexes written as attributes, in order.
struct XmlKind
{
    const char *typeName;
    const char *container;
    const char *item;
    QList<int> keys;
    pDataObj (*create)();
};

template <typename Kind>
pDataObj createRecord()
{
    return pDataObj(new Kind);
}

// The ownership's swap keys, carried only when swp_owner_tag is not empty.
const QList<int> kSwapKeys = {Ownership::e_swp_owner_DN,  Ownership::e_swp_member_DN,
                              Ownership::e_swp_owner_tag, Ownership::e_swp_member_tag,
                              Ownership::e_swp_mapping_type, Ownership::e_swp_owner};

const QList<XmlKind> &xmlKinds()
{
    static const QList<XmlKind> kinds = {
        {"User", "User", "User", {0, 1, 2, 3, 4, 5, 6}, &createRecord<UserData>},
        {"Group", "Groups", "Group", {0, 1, 2, 3, 4, 5}, &createRecord<GroupData>},
        {"Device", "Devices", "Device", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, &createRecord<DeviceData>},
        {"Ownership", "Ownerships", "Ownership",
         {Ownership::e_owner_DN, Ownership::e_member_DN, Ownership::e_owner_tag, Ownership::e_member_tag,
          Ownership::e_mapping_type, Ownership::e_owner, Ownership::e_extension1},
         &createRecord<Ownership>},
        {"BatchDesc", "BatchDesc", "BatchDesc", {0, 1, 2}, &createRecord<BatchDescriptorData>},
    };
    return kinds;
}

int kindIndexOfType(const QString &typeName)
{
    const QList<XmlKind> &kinds = xmlKinds();
    for (int i = 0; i < kinds.size(); ++i) {
        if (typeName == QLatin1String(kinds.at(i).typeName))
            return i;
    }
    return -1;
}

int kindIndexOfContainer(const QString &name)
{
    const QList<XmlKind> &kinds = xmlKinds();
    for (int i = 0; i < kinds.size(); ++i) {
        if (name == QLatin1String(kinds.at(i).container))
            return i;
    }
    return -1;
}

bool isOwnership(const XmlKind &kind) { return kind.create == &createRecord<Ownership>; }

XmlTextElement itemElement(const XmlKind &kind, const DataObjXmlItem &item)
{
    const DataObj &record = *item.data;
    XmlTextElement element(QLatin1String(kind.item));
    for (int key : kind.keys)
        element.setAttribute(record.key(key), record.value(key));
    if (isOwnership(kind) && !record.value(Ownership::e_swp_owner_tag).isEmpty()) {
        for (int key : kSwapKeys)
            element.setAttribute(record.key(key), record.value(key));
    }
    if (!item.noOpt)
        element.setAttribute(kOptAttribute, optCodeName(item.opt));
    return element;
}

// The decimal status of an item; an absent or garbled one is no status at all.
int itemStatus(const QDomElement &element)
{
    bool ok = false;
    const int status = element.attribute(kStatusAttribute).toInt(&ok, 10);
    return ok ? status : int(StorageStatus::NoStatus);
}

void readKeys(const QDomElement &element, const QList<int> &keys, DataObj &record)
{
    for (int key : keys)
        record.setValueAt(key, element.attribute(record.key(key), QString("")));
}

DataObjXmlItem readItem(const XmlKind &kind, const QDomElement &element)
{
    DataObjXmlItem item;
    item.data = kind.create();
    readKeys(element, kind.keys, *item.data);
    if (isOwnership(kind) && !element.attribute(QStringLiteral("swp_owner_tag")).isEmpty())
        readKeys(element, kSwapKeys, *item.data);
    item.data->markClean();
    item.opt = optCodeFromName(element.attribute(kOptAttribute));
    item.noOpt = item.opt == DataSet::e_none;
    return item;
}

void readContainer(const XmlKind &kind, const QDomElement &container, DataObjXmlItemList &items,
                   QList<int> *statuses)
{
    for (const QDomElement &element : xmlContainerItems(container, QLatin1String(kind.item))) {
        items.append(readItem(kind, element));
        if (statuses)
            statuses->append(itemStatus(element));
    }
}

} // namespace

int writeDataSetXml(const DataObjXmlItemList &items, const QList<int> *statuses, QByteArray &out)
{
    if (statuses && statuses->size() != items.size())
        return -1;
    XmlTextElement root = xmlRootElement(kDataSetVersion);
    QList<int> containerOfKind(xmlKinds().size(), -1);
    for (int position = 0; position < items.size(); ++position) {
        const DataObjXmlItem &item = items.at(position);
        // A null record is written like a record of no known kind: not at all.
        const int kindIndex = item.data ? kindIndexOfType(item.data->typeName()) : -1;
        if (kindIndex < 0)
            continue;
        const XmlKind &kind = xmlKinds().at(kindIndex);
        if (containerOfKind[kindIndex] < 0) {
            containerOfKind[kindIndex] = int(root.children.size());
            root.children.append(XmlTextElement(QLatin1String(kind.container)));
        }
        XmlTextElement element = itemElement(kind, item);
        if (statuses)
            element.setAttribute(kStatusAttribute, QString::number(statuses->at(position)));
        root.children[containerOfKind[kindIndex]].children.append(element);
    }
    return XmlTextWriter::write(root, out) ? 0 : -1;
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
    if (!XmlSafeReader::parse(input, document))
        return -1;
    const QDomElement root = document.documentElement();
    if (!isXmlRoot(root, kDataSetVersion))
        return -1;
    for (QDomNode child = root.firstChild(); !child.isNull(); child = child.nextSibling()) {
        const QDomElement container = child.toElement();
        const int kindIndex = container.isNull() ? -1 : kindIndexOfContainer(container.tagName());
        if (kindIndex >= 0)
            readContainer(xmlKinds().at(kindIndex), container, items, statuses);
    }
    return 0;
}

int dataObjXMLtoDataObjList(const QByteArray &input, DataObjList &records, QList<int> *statuses)
{
    DataObjXmlItemList items;
    const int result = dataObjXMLtoDataObjList(input, items, statuses);
    DataObjList collected;
    for (const DataObjXmlItem &item : items) {
        if (item.noOpt)
            collected.append(item.data);
    }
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
        if (!item.noOpt)
            collected.append(DataSetItem{item.opt, item.data});
    }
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

QByteArray currentXmlRootTag() { return xmlRootStartTag(supportedXmlVersions().constLast()); }

QList<QByteArray> supportedXmlRootTagList()
{
    QList<QByteArray> tags;
    for (const QString &version : supportedXmlVersions())
        tags.append(xmlRootStartTag(version));
    return tags;
}

QByteArray supportedXmlRootTags() { return supportedXmlRootTagList().join(','); }

QString xmlVersionOf(const QByteArray &input)
{
    // The empty-element form too: a data set without records has no other.
    static const QRegularExpression pattern(QStringLiteral("<PyloVKT_DB Version=\"([0-9]*\\.[0-9]+)\"/?>"));
    const QByteArray head = input.left(kSniffLength);
    const QString text = QString::fromLatin1(head.constData(), qsizetype(qstrnlen(head.constData(), size_t(head.size()))));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return QString();
    const QString version = match.captured(1);
    qDebug() << "distinctDevListXMLver" << version;
    return version;
}
