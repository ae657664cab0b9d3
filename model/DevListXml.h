#pragma once

#include "model/DataObj.h"

#include <QByteArray>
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
// two containers are not the first two children of the root; else 0. Inside
// a container, comments and elements of other names are skipped.
int devListXMLtoDataObjList(const QByteArray &input, const QString &owner, DataObjList &list);
