/*
 * Converts between data-object lists and a device-list XML document of version 1.0, whose root
 * holds a Groups container and then a Devices container. Export sorts the records by kind, writes
 * each group, and folds each device's group-device memberships into its Group attribute as names
 * joined by " | ". Import parses the bytes and checks the root and the owner. It then makes one
 * group per Group item, and for each Device item a device plus one membership per group name, all
 * tagged with the owner.
 */
#include "model/DevListXml.h"

#include "model/DataObjTypeLists.h"
#include "model/DataSetXml.h"
#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"
#include "model/XmlSafeReader.h"
#include "model/XmlTextWriter.h"

#include <QDebug>
#include <QStringList>

namespace {

const QString kDevListVersion = QStringLiteral("1.0");
const QString kGroupSeparator = QStringLiteral(" | ");
// Every device read from a list belongs to this product line.
const QString kDeviceType = QStringLiteral("Quenta");

// True only for an element with exactly this name; a null node or a text node fails.
bool isElementNamed(const QDomNode &node, const QString &name)
{
    return node.isElement() && node.nodeName() == name;
}

// White space as XML knows it: space, tab, carriage return, line feed.
bool isXmlWhiteSpace(const QString &text)
{
    // An empty text counts as white space.
    for (const QChar c : text) {
        if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n')
            return false;
    }
    return true;
}

// A child that carries nothing of a device list. A CDATA section is content
// even when it holds only white space.
bool isIgnorable(const QDomNode &node)
{
    // Only comments, processing instructions and white-space text are skipped; any other node,
    // including text with content, counts as a part of the root.
    switch (node.nodeType()) {
    case QDomNode::CommentNode:
    case QDomNode::ProcessingInstructionNode:
        return true;
    case QDomNode::TextNode:
        return isXmlWhiteSpace(node.nodeValue());
    default:
        return false;
    }
}

// ------------------------------------------------------------- writing

// Takes every group-device membership of the device's address out of `ties`
// and gives their group names; a later device with the same address gets none.
QStringList takeGroupNames(const DataObj &device, DataObjList &ties)
{
    OwnershipSelector selector;
    selector.keyIndex = Ownership::e_member_tag;
    selector.value = device.value(DeviceData::e_ip);
    selector.action = Ownership::e_owner_tag;
    QStringList names;
    // Each found membership is removed, so the next select finds the following one, and the loop
    // ends when none is left.
    for (;;) {
        const OwnershipSelectResult found = Ownership::select(ties, Ownership::kGroupDeviceMapping, selector);
        if (found.number < 0)
            break;
        names.append(found.value);
        ties.removeAt(found.number);
    }
    return names;
}

// A group name with a vertical bar cannot travel in a Group attribute: every
// reader splits the attribute at " | " and drops parts that hold a bar, so
// the membership would come back wrong or not at all.
bool isTransportableGroupName(const QString &name)
{
    return !name.contains(u'|');
}

XmlTextElement groupElement(const DataObj &group)
{
    XmlTextElement item(QStringLiteral("Group"));
    item.setAttribute(QStringLiteral("Name"), group.value(GroupData::e_group_name));
    item.setAttribute(QStringLiteral("Description"), group.value(GroupData::e_description));
    return item;
}

XmlTextElement deviceElement(const DataObj &device, const QString &groupNames)
{
    XmlTextElement item(QStringLiteral("Device"));
    item.setAttribute(QStringLiteral("ID"), device.value(DeviceData::e_device_id));
    item.setAttribute(QStringLiteral("Description"), device.value(DeviceData::e_description));
    item.setAttribute(QStringLiteral("IP"), device.value(DeviceData::e_ip));
    item.setAttribute(QStringLiteral("Group"), groupNames);
    item.setAttribute(QStringLiteral("DeviceName"), device.value(DeviceData::e_device_name));
    return item;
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
    // The device type is not read from the item; every device gets kDeviceType.
    device->setValue(DeviceData::e_device_type, kDeviceType);
    device->setValue(DeviceData::e_owner, owner);
    return device;
}

// The group names of a Group attribute; none when it is empty or when a part
// still holds a vertical bar after splitting at " | ".
QStringList splitGroupNames(const QString &groupAttribute)
{
    // An empty attribute means no groups, not one group with an empty name.
    if (groupAttribute.isEmpty())
        return {};
    // Empty parts are kept: " | A" gives an empty name and "A"; "A | B|C" gives a part "B|C" and
    // so no names at all.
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
    // The mapping type is stored as its number in text.
    tie->setValue(Ownership::e_mapping_type, QString::number(Ownership::kGroupDeviceMapping));
    tie->setValue(Ownership::e_owner, owner);
    return tie;
}

} // namespace

int dataObjListToDevListXML(const DataObjList &list, QByteArray &output)
{
    const DataObjTypeLists byKind(list);
    // This is a copy, because takeGroupNames removes the memberships it hands out.
    DataObjList ties = byKind.ownerships;

    XmlTextElement groups(QStringLiteral("Groups"));
    for (const pDataObj &group : byKind.groups)
        groups.children.append(groupElement(*group));
    XmlTextElement devices(QStringLiteral("Devices"));
    for (const pDataObj &device : byKind.devices) {
        // Memberships are matched by the device's IP value; a second device with the same address
        // gets an empty Group attribute.
        const QStringList groupNames = takeGroupNames(*device, ties);
        for (const QString &name : groupNames) {
            if (!isTransportableGroupName(name)) {
                qWarning() << "dataObjListToDevListXML cannot export a membership of the group" << name
                           << "(a group name in a device list must not contain '|')";
                // One unwritable group name fails the whole export before anything is written to
                // `output`.
                return -1;
            }
        }
        devices.children.append(deviceElement(*device, groupNames.join(kGroupSeparator)));
    }

    XmlTextElement root = xmlRootElement(kDevListVersion);
    // Groups come first, then Devices, the order devListXMLtoDataObjList demands.
    root.children = {groups, devices};
    // Returns 0 on success and -1 when the writer fails.
    return XmlTextWriter::write(root, output) ? 0 : -1;
}

int devListXMLtoDataObjList(const QByteArray &input, const QString &owner, DataObjList &list)
{
    QDomDocument doc;
    if (!XmlSafeReader::parse(input, doc))
        return -1;
    const QDomElement root = doc.documentElement();
    // An empty owner is refused even for a well-formed document.
    if (!isXmlRoot(root, kDevListVersion) || owner.isEmpty())
        return -1;
    const QList<QDomNode> parts = devListRootParts(root);
    // Only the first two parts are checked; parts after Devices are accepted and not read.
    if (parts.size() < 2 || !isElementNamed(parts.at(0), QStringLiteral("Groups"))
        || !isElementNamed(parts.at(1), QStringLiteral("Devices")))
        return -1;
    const QDomElement groups = parts.at(0).toElement();
    const QDomElement devices = parts.at(1).toElement();

    // `list` is only touched at the end, so each earlier return leaves it as it was.
    DataObjList read;
    for (const QDomElement &item : xmlContainerItems(groups, QStringLiteral("Group")))
        read.append(readGroup(item, owner));
    for (const QDomElement &item : xmlContainerItems(devices, QStringLiteral("Device"))) {
        const pDataObj device = readDevice(item, owner);
        read.append(device);
        // The membership's member tag is the device's IP attribute, the same value the export
        // matches on.
        const QString address = device->value(DeviceData::e_ip);
        for (const QString &name : splitGroupNames(item.attribute(QStringLiteral("Group"))))
            read.append(makeMembership(name, address, owner));
    }
    list.append(read);
    return 0;
}

QList<QDomNode> devListRootParts(const QDomElement &root)
{
    QList<QDomNode> parts;
    // Walks every child of the root, not only its elements.
    for (QDomNode child = root.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (!isIgnorable(child))
            parts.append(child);
    }
    return parts;
}
