/*
 * Loads the owner's stored group names and device addresses from a read's records, sorted out by
 * kind, and marks the names known even when the read held none.
 */
#include "app/pages/devicelistmanage/StoredNames.h"

#include "model/DataObjTypeLists.h"
#include "model/DeviceData.h"
#include "model/GroupData.h"

namespace _devicelistmanage {

void StoredNames::load(const DataObjList &records)
{
    const DataObjTypeLists byKind(records);
    for (const pDataObj &group : byKind.groups)
        m_groups.insert(group->value(GroupData::e_group_name));
    for (const pDataObj &device : byKind.devices)
        m_devices.insert(device->value(DeviceData::e_ip));
    m_known = true;
}

}
