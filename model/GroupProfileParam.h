/*
 * Names the group profile's five keys by the numbers its key table gives them, 0 to 4.
 */
#pragma once

#include "model/ParamRecord.h"

// Profile vocabulary of a group.
class GroupProfileParam : public ParamRecord
{
public:
    enum Key {
        e_GroupType,
        e_GroupClass,
        e_DataAccessPolicy,
        e_AppData,
        e_ExtAppData,
    };

    explicit GroupProfileParam(const QString &text = QString());
};
