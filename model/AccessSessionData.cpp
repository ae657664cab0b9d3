#include "model/AccessSessionData.h"

namespace {
// The order must follow AccessSessionDataKey::Key, because an entry's position is its key index;
// every default is empty text.
const DataKeyDef kAccessSessionKeys[] = {
    {"ID", ""},       {"Opt", ""},       {"StartEnd", ""},  {"ReadWrite", ""},
    {"UserName", ""}, {"UserToken", ""}, {"DataCount", ""}, {"CustomData", ""},
};
}

AccessSessionData::AccessSessionData()
    : DataObjVal(kTypeName, kAccessSessionKeys)
{
}

AccessSessionData *AccessSessionData::castDataObj(const pDataObj &obj)
{
    return castDataObjAs<AccessSessionData>(obj);
}
