#pragma once

#include "model/DataObj.h"
#include "model/StatusCodes.h"

// One write item: what to do (a DataSet::Opt) with which record.
struct DataSetItem
{
    int opt = DataSet::e_none;
    pDataObj data;
};

using DataSetItemList = QList<DataSetItem>;
