#include "model/DevListXml.h"

#include "model/DataObjTypeLists.h"
#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"

#include <QDomDocument>
#include <QStringList>
#include <QXmlStreamReader>

namespace {

const QString kRootName = QStringLiteral("PyloVKT_DB");
const QString kVersionAttribute = QStringLiteral("Version");
const QString kDevListVersion = QStringLiteral("1.0");
const QString kGroupSeparator = QStringLiteral(" | ");
// Every device read from a list belongs to this product line.
const QString kDeviceType = QStringLiteral("Quenta");

// ------------------------------------------------- XML document plumbing

QDomElement startDocument(QDomDocument &doc, const QString &version)
{
    doc.appendChild(doc.createProcessingInstruction(QStringLiteral("xml"),
                                                    QStringLiteral("version='1.0' encoding='UTF-8'")));
    QDomElement root = doc.createElement(kRootName);
    root.setAttribute(kVersionAttribute, version);
    doc.appendChild(root);
    return root;
}

// Documents come from files and the network; a document type declaration
// could define entities that expand without bound, so none is accepted.
bool declaresDocumentType(const QByteArray &input)
{
    QXmlStreamReader reader(input);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            return true;
        case QXmlStreamReader::StartElement:
            return false;
        default:
            break;
        }
    }
    return false;
}

bool parseDocument(const QByteArray &input, QDomDocument &doc)
{
    return !declaresDocumentType(input) && bool(doc.setContent(input, false));
}

// The elements of a container named `itemName`, walked from its first child
// and ending at the first child that is not an element.
QList<QDomElement> containerItems(const QDomNode &container, const QString &itemName)
{
    QList<QDomElement> items;
    for (QDomNode child = container.firstChild(); child.isElement(); child = child.nextSibling()) {
        if (child.nodeName() == itemName)
            items.append(child.toElement());
    }
    return items;
}

bool isElementNamed(const QDomNode &node, const QString &name)
{
    return node.isElement() && node.nodeName() == name;
}

// ------------------------------------------------------------- writing

// Takes every group-device membership of the device's address out of `ties`
// and joins the group names; a later device with the same address gets none.
QString takeGroupNames(const DataObj &device, DataObjList &ties)
{
    OwnershipSelector selector;
    selector.keyIndex = Ownership::e_member_tag;
    selector.value = device.value(DeviceData::e_ip);
    selector.action = Ownership::e_owner_tag;
    QStringList names;
    for (;;) {
        const OwnershipSelectResult found = Ownership::select(ties, Ownership::kGroupDeviceMapping, selector);
        if (found.number < 0)
            break;
        names.append(found.value);
        ties.removeAt(found.number);
    }
    return names.join(kGroupSeparator);
}

void appendGroup(QDomDocument &doc, QDomElement &container, const DataObj &group)
{
    QDomElement item = doc.createElement(QStringLiteral("Group"));
    item.setAttribute(QStringLiteral("Name"), group.value(GroupData::e_group_name));
    item.setAttribute(QStringLiteral("Description"), group.value(GroupData::e_description));
    container.appendChild(item);
}

void appendDevice(QDomDocument &doc, QDomElement &container, const DataObj &device,
                  const QString &groupNames)
{
    QDomElement item = doc.createElement(QStringLiteral("Device"));
    item.setAttribute(QStringLiteral("ID"), device.value(DeviceData::e_device_id));
    item.setAttribute(QStringLiteral("Description"), device.value(DeviceData::e_description));
    item.setAttribute(QStringLiteral("IP"), device.value(DeviceData::e_ip));
    item.setAttribute(QStringLiteral("Group"), groupNames);
    item.setAttribute(QStringLiteral("DeviceName"), device.value(DeviceData::e_device_name));
    container.appendChild(item);
}

// ------------------------------------------------------------- reading

pDataObj readGroup(const QDomElement &item, const QString &owner)
{
    auto group = QSharedPointer<GroupData>::create();
    group->setValue(GroupData::e_group_name, item.attribute(QStringLiteral("Name")));
    group->setValue(GroupData::e_description, item.attribute(QStringLiteral("Description")));
    group->setValue(GroupData::e_owner, owner);
    return group;
}

pDataObj readDevice(const QDomElement &item, const QString &owner)
{
    auto device = QSharedPointer<DeviceData>::create();
    device->setValue(DeviceData::e_ip, item.attribute(QStringLiteral("IP")));
    device->setValue(DeviceData::e_device_id, item.attribute(QStringLiteral("ID")));
    device->setValue(DeviceData::e_device_name, item.attribute(QStringLiteral("DeviceName")));
    device->setValue(DeviceData::e_description, item.attribute(QStringLiteral("Description")));
    device->setValue(DeviceData::e_device_type, kDeviceType);
    device->setValue(DeviceData::e_owner, owner);
    return device;
}

// The group names of a Group attribute; none when it is empty or when a part
// still holds a vertical bar after splitting at " | ".
QStringList splitGroupNames(const QString &groupAttribute)
{
    if (groupAttribute.isEmpty())
        return {};
    const QStringList names = groupAttribute.split(kGroupSeparator, Qt::KeepEmptyParts);
    for (const QString &name : names) {
        if (name.contains(u'|'))
            return {};
    }
    return names;
}

pDataObj makeMembership(const QString &groupName, const QString &deviceAddress, const QString &owner)
{
    auto tie = QSharedPointer<Ownership>::create();
    tie->setValue(Ownership::e_owner_tag, groupName);
    tie->setValue(Ownership::e_member_tag, deviceAddress);
    tie->setValue(Ownership::e_mapping_type, QString::number(Ownership::kGroupDeviceMapping));
    tie->setValue(Ownership::e_owner, owner);
    return tie;
}

} // namespace

int dataObjListToDevListXML(const DataObjList &list, QByteArray &output)
{
    const DataObjTypeLists byKind(list);
    DataObjList ties = byKind.ownerships;

    QDomDocument doc;
    QDomElement root = startDocument(doc, kDevListVersion);
    QDomElement groups = doc.createElement(QStringLiteral("Groups"));
    QDomElement devices = doc.createElement(QStringLiteral("Devices"));
    root.appendChild(groups);
    root.appendChild(devices);

    for (const pDataObj &group : byKind.groups)
        appendGroup(doc, groups, *group);
    for (const pDataObj &device : byKind.devices)
        appendDevice(doc, devices, *device, takeGroupNames(*device, ties));

    output = doc.toByteArray(1);
    return 0;
}

int devListXMLtoDataObjList(const QByteArray &input, const QString &owner, DataObjList &list)
{
    QDomDocument doc;
    if (!parseDocument(input, doc))
        return -1;
    const QDomElement root = doc.documentElement();
    if (root.tagName() != kRootName || root.attribute(kVersionAttribute) != kDevListVersion)
        return -1;
    if (owner.isEmpty())
        return -1;
    const QDomNode groups = root.firstChild();
    const QDomNode devices = groups.nextSibling();
    if (!isElementNamed(groups, QStringLiteral("Groups")) || !isElementNamed(devices, QStringLiteral("Devices")))
        return -1;

    DataObjList read;
    for (const QDomElement &item : containerItems(groups, QStringLiteral("Group")))
        read.append(readGroup(item, owner));
    for (const QDomElement &item : containerItems(devices, QStringLiteral("Device"))) {
        const pDataObj device = readDevice(item, owner);
        read.append(device);
        const QString address = device->value(DeviceData::e_ip);
        for (const QString &name : splitGroupNames(item.attribute(QStringLiteral("Group"))))
            read.append(makeMembership(name, address, owner));
    }
    list.append(read);
    return 0;
}
