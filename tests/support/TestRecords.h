#pragma once

#include "model/DataSetItem.h"
#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"

#include <QStringList>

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

// Shared data of one owner to write: groups and devices, and ties that
// place device i in group groupOfDevice[i].
struct SharedData
{
    DataSetItemList records;
    DataSetItemList ties;

    DataSetItemList all() const { return records + ties; }
};

inline SharedData sharedData(const QStringList &groups, const QStringList &ips,
                             const QList<int> &groupOfDevice, const QString &owner)
{
    SharedData data;
    for (const QString &name : groups)
        data.records.append({DataSet::e_write, group(name, owner)});
    for (const QString &ip : ips)
        data.records.append({DataSet::e_write, device(ip, owner)});
    for (qsizetype i = 0; i < ips.size(); ++i)
        data.ties.append(
            {DataSet::e_write, tieByTags(groups.at(groupOfDevice.at(i)), ips.at(i), owner)});
    return data;
}

} // namespace TestRecords
