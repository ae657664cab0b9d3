#pragma once

#include "model/DataObj.h"
#include "model/StatusCodes.h"

// One item of an XML data set: the record and, unless noOpt is set, the
// write operation it carries.
struct DataObjXmlItem
{
    bool noOpt = true;
    pDataObj data;
    int opt = DataSet::e_none;
};

using DataObjXmlItemList = QList<DataObjXmlItem>;
