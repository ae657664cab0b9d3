#include "model/BatchDescriptorData.h"

namespace {
const DataKeyDef kBatchKeys[] = {{"type", "None"}, {"size", "0"}, {"data", ""}};
}

BatchDescriptorData::BatchDescriptorData() : DataObjVal(QString::fromLatin1(kTypeName), kBatchKeys) {}

BatchDescriptorData *BatchDescriptorData::castDataObj(const pDataObj &obj)
{
    return castDataObjAs<BatchDescriptorData>(obj);
}
