/*
 * Decides which data-set items belong to one device: the Device record with the given ip, and
 * Ownership records that name the device as member, either by its ip as member tag or by the
 * device's DN.
 */
#include "model/DeviceDataRelationCheck.h"

#include "model/DeviceData.h"
#include "model/Ownership.h"

namespace {
const QString kNoDN = QStringLiteral("NULL");
}

DeviceDataRelationCheck::DeviceDataRelationCheck(const QString &deviceIp)
    : m_deviceIp(deviceIp), m_deviceDN(kNoDN)
{
}

bool DeviceDataRelationCheck::isRelated(const DataSetItem &item)
{
    if (const DeviceData *device = DeviceData::castDataObj(item.data)) {
        if (device->value(DeviceData::e_ip) != m_deviceIp)
            return false;
        // The DN is learnt only from the matching device and only when it is not "NULL", so
        // ownerships match by DN only once that device has been checked; the order of checks
        // matters.
        const QString dn = device->value(DeviceData::e_DN);
        if (dn != kNoDN)
            m_deviceDN = dn;
        return true;
    }
    if (const Ownership *ownership = Ownership::castDataObj(item.data)) {
        return ownership->value(Ownership::e_member_tag) == m_deviceIp
               || (m_deviceDN != kNoDN && ownership->value(Ownership::e_member_DN) == m_deviceDN);
    }
    return false;
}
