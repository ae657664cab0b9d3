/*
 * Declares the Group record like the Device one: a six-key enum, the type name "Group", and
 * castDataObj, whose result callers test before reading fields.
 */
#pragma once

#include "model/DataObjVal.h"

class GroupDataKey
{
public:
    enum Key {
        e_group_name,
        e_description,
        e_owner,
        e_modified_time,
        e_DN,
        e_extension1,
    };
};

class GroupData : public DataObjVal<GroupDataKey::Key>, public GroupDataKey
{
public:
    static constexpr const char *kTypeName = "Group";
    GroupData();

    static GroupData *castDataObj(const pDataObj &obj);
};
