#pragma once

#include "model/DataRow.h"

// Takes the stored rows of a read as they are stepped, in the order
// DataObjSink takes records, instead of records made of them.
class DataRowSink
{
public:
    virtual ~DataRowSink() = default;

    // `typeName` is the record kind the row's columns fill (GroupData::kTypeName ...).
    virtual void takeRow(const char *typeName, const DataRow &row) = 0;
};
