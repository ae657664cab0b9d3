#pragma once

#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"

// Short labels of shared records for comparing lists in tests: "G name",
// "D ip", "T group>ip" (a tie by its tags), "U name" for anything else.
inline QString labelOf(const pDataObj &record)
{
    if (GroupData::castDataObj(record))
        return "G " + record->value(GroupData::e_group_name);
    if (DeviceData::castDataObj(record))
        return "D " + record->value(DeviceData::e_ip);
    if (Ownership::castDataObj(record))
        return "T " + record->value(Ownership::e_owner_tag) + ">"
               + record->value(Ownership::e_member_tag);
    return "U " + record->value(0);
}

// A tie that places a device in a group, named by tags (the storage finds
// the DNs).
inline pDataObj tieByTags(const QString &groupName, const QString &ip, const QString &owner)
{
    auto record = QSharedPointer<Ownership>::create();
    record->setValue(Ownership::e_owner_tag, groupName);
    record->setValue(Ownership::e_member_tag, ip);
    record->setValue(Ownership::e_mapping_type, QString::number(Ownership::kGroupDeviceMapping));
    record->setValue(Ownership::e_owner, owner);
    return record;
}
