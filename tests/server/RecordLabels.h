#pragma once

#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"
#include "tests/support/TestRecords.h"

// Short labels of shared records for comparing lists in tests: "G name",
// "D ip", "T group>ip" (a tie by its tags), "U name" for anything else.
inline QString labelOf(const pDataObj &record)
{
    if (GroupData::castDataObj(record))
        return "G " + record->value(GroupData::e_group_name);
    if (DeviceData::castDataObj(record))
        return "D " + record->value(DeviceData::e_ip);
    if (Ownership::castDataObj(record))
        return "T " + record->value(Ownership::e_owner_tag) + ">"
               + record->value(Ownership::e_member_tag);
    return "U " + record->value(0);
}

using TestRecords::tieByTags;
