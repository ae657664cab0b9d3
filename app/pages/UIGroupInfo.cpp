/*
 * Copies a group record's name, description, owner and DN into a plain struct, and leaves all four
 * empty when the record is not a group.
 */
#include "app/pages/UIGroupInfo.h"

#include "model/GroupData.h"

UIGroupInfo UIGroupInfo::fromGroup(const pDataObj &group)
{
    UIGroupInfo info;
    if (const GroupData *data = GroupData::castDataObj(group)) {
        info.name = data->value(GroupData::e_group_name);
        info.description = data->value(GroupData::e_description);
        info.owner = data->value(GroupData::e_owner);
        info.DN = data->value(GroupData::e_DN);
    }
    return info;
}
