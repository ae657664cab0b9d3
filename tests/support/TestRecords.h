#pragma once

#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"

// Records the storage and server tests write through an access context or
// helper, holding only the fields those tests set.
namespace TestRecords {

inline pDataObj group(const QString &name, const QString &owner)
{
    auto record = QSharedPointer<GroupData>::create();
    record->setValue(GroupData::e_group_name, name);
    record->setValue(GroupData::e_owner, owner);
    return record;
}

inline pDataObj device(const QString &ip, const QString &owner)
{
    auto record = QSharedPointer<DeviceData>::create();
    record->setValue(DeviceData::e_ip, ip);
    record->setValue(DeviceData::e_device_name, "screen " + ip);
    record->setValue(DeviceData::e_owner, owner);
    return record;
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

} // namespace TestRecords
