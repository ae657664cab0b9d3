#include "model/BatchRelationCheck.h"

#include "model/BatchDescriptorData.h"

BatchRelationCheck::BatchRelationCheck(int anchorOpt, const pDataObj &batchDescriptor)
    : DataSetRelationCheck(anchorOpt, batchDescriptor)
{
}

bool BatchRelationCheck::isRelated(const DataSetItem &item)
{
    // An item of another operation, a missing descriptor or an item without data is never related.
    if (item.opt != m_anchorOpt || !m_anchor || !item.data)
        return false;
    // Compares the descriptor's "type" text with the record's type name exactly.
    return m_anchor->value(BatchDescriptorData::e_type) == item.data->typeName();
}
