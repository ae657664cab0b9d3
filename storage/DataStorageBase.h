#pragma once

#include "storage/DataStorageErr.h"

// The abstract storage engine. LocalStorage is its implementation.
class DataStorageBase : public DataStorageErr
{
public:
    virtual ~DataStorageBase() = default;
};
