/*
 * Declares the Device record. DeviceData derives from DataObjVal over the key enum and from
 * DeviceDataKey, so enumerators such as DeviceData::e_ip can be written through the class.
 */
#pragma once

#include "model/DataObjVal.h"

class DeviceDataKey
{
public:
    enum Key {
        e_ip,
        e_device_id,
        e_device_name,
        e_description,
        e_wifi_mac,
        e_lan_mac,
        e_device_type,
        e_access_token,
        e_owner,
        e_modified_time,
        e_DN,
        e_extension1,
    };
};

class DeviceData : public DataObjVal<DeviceDataKey::Key>, public DeviceDataKey
{
public:
    static constexpr const char *kTypeName = "Device";
    DeviceData();

    static DeviceData *castDataObj(const pDataObj &obj);
};
