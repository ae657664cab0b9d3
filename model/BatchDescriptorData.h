#pragma once

#include "model/DataObjVal.h"

class BatchDescriptorDataKey
{
public:
    enum Key {
        e_type,
        e_size,
        e_data,
    };
};

// Heads a write batch: the record type it carries and how many items.
class BatchDescriptorData : public DataObjVal<BatchDescriptorDataKey::Key>, public BatchDescriptorDataKey
{
public:
    static constexpr const char *kTypeName = "BatchDesc";
    BatchDescriptorData();

    static BatchDescriptorData *castDataObj(const pDataObj &obj);
};
