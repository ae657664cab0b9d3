/*
 * Declares the batch descriptor keys "type", "size" and "data" with defaults "None", "0" and empty
 * text, in the order of BatchDescriptorDataKey::Key.
 */
#include "model/BatchDescriptorData.h"

namespace {
const DataKeyDef kBatchKeys[] = {{"type", "None"}, {"size", "0"}, {"data", ""}};
}

BatchDescriptorData::BatchDescriptorData() : DataObjVal(kTypeName, kBatchKeys) {}

BatchDescriptorData *BatchDescriptorData::castDataObj(const pDataObj &obj)
{
    return castDataObjAs<BatchDescriptorData>(obj);
}
