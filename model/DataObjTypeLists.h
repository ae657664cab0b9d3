#pragma once

#include "model/DataObj.h"

// A list of records sorted by kind, each keeping the input order.
// Records of other kinds are left out.
class DataObjTypeLists
{
public:
    explicit DataObjTypeLists(const DataObjList &list);

    DataObjList users;
    DataObjList groups;
    DataObjList devices;
    DataObjList ownerships;
};
