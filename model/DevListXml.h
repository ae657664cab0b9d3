#pragma once

#include "model/DataObj.h"

#include <QByteArray>
#include <QDomElement>
#include <QDomNode>
#include <QList>
#include <QString>

// The device list: one owner's groups and devices as an XML document of
// version "1.0" (root PyloVKT_DB with the containers Groups and Devices).
// A device's group memberships travel as group names in its Group attribute,
// several names joined by " | ".

// Replaces `output` with the device list of the groups, devices and
// group-device memberships in `list`; other records are ignored. Returns 0,
// or -1 with `output` untouched when a value holds a character that XML 1.0
// cannot carry (such a document could never be read again) or when a
// membership's group name contains "|" (the Group attribute could not carry
// it: readers split at " | " and would import other memberships).
int dataObjListToDevListXML(const DataObjList &list, QByteArray &output);

// Appends the groups, then each device followed by its memberships, all owned
// by `owner`. Returns -1 and appends nothing when the input is not a device
// list of version "1.0" (or carries a DOCTYPE), the owner is empty, or the
// first two parts of the root (devListRootParts) are not the two containers;
// else 0. Inside a container, comments, processing instructions, text and
// elements of other names are skipped.
int devListXMLtoDataObjList(const QByteArray &input, const QString &owner, DataObjList &list);

// The children of a device list's root that its layout counts, in order:
// every child but comments, processing instructions and text that is only
// white space, which an editor may put anywhere. A device list's first two
// parts are the elements Groups and Devices.
QList<QDomNode> devListRootParts(const QDomElement &root);
