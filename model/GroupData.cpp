/*
 * Group record keys in GroupDataKey::Key order; DN alone is paired with "NULL", the relation
 * checks' "no DN".
 */
#include "model/GroupData.h"

namespace {
const DataKeyDef kGroupKeys[] = {
    {"group_name", ""}, {"description", ""}, {"owner", ""},
    {"modified_time", ""}, {"DN", "NULL"}, {"extension1", ""},
};
}

GroupData::GroupData() : DataObjVal(kTypeName, kGroupKeys) {}

GroupData *GroupData::castDataObj(const pDataObj &obj) { return castDataObjAs<GroupData>(obj); }
