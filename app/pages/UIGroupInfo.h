#pragma once

#include "model/DataObj.h"

#include <QString>

// What the group-event listeners learn of a device group.
struct UIGroupInfo
{
    QString name;
    QString description;
    QString owner;
    QString DN;

    // Empty texts when the record is not a group.
    static UIGroupInfo fromGroup(const pDataObj &group);
};
