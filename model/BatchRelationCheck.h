#pragma once

#include "model/DataSetRelationCheck.h"

// Relates the items that a batch descriptor announces: those with the
// descriptor item's operation whose record type is the descriptor's "type".
class BatchRelationCheck : public DataSetRelationCheck
{
public:
    BatchRelationCheck(int anchorOpt, const pDataObj &batchDescriptor);

    bool isRelated(const DataSetItem &item) override;
    int kind() const override { return e_batch; }
};
