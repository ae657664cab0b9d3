/*
 * Device record keys, listed in the same order as DeviceDataKey::Key; DN is the only key paired
 * with "NULL", the text the relation checks treat as "no DN".
 */
#include "model/DeviceData.h"

namespace {
const DataKeyDef kDeviceKeys[] = {
    {"ip", ""},           {"device_id", ""},   {"device_name", ""}, {"description", ""},
    {"wifi_mac", ""},     {"lan_mac", ""},     {"device_type", ""}, {"access_token", ""},
    {"owner", ""},        {"modified_time", ""}, {"DN", "NULL"},    {"extension1", ""},
};
}

DeviceData::DeviceData() : DataObjVal(kTypeName, kDeviceKeys) {}

DeviceData *DeviceData::castDataObj(const pDataObj &obj) { return castDataObjAs<DeviceData>(obj); }
