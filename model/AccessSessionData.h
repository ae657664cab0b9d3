#pragma once

#include "model/DataObjVal.h"

class AccessSessionDataKey
{
public:
    enum Key {
        e_ID,
        e_Opt,
        e_StartEnd,
        e_ReadWrite,
        e_UserName,
        e_UserToken,
        e_DataCount,
        e_CustomData,
    };
};

// An access-session event: the server core records one when a storage
// session begins ("Start") and one when it ends ("End").
class AccessSessionData : public DataObjVal<AccessSessionDataKey::Key>, public AccessSessionDataKey
{
public:
    static constexpr const char *kTypeName = "AccessSession";
    AccessSessionData();

    static AccessSessionData *castDataObj(const pDataObj &obj);
};
