#pragma once

#include "model/DataObj.h"

class DataRowSink;

// Takes the records of a read one by one, as the storage steps them, so
// that the read never holds them all. They come in the order of an XML data
// set: grouped by kind (groups, devices, ownerships), each kind in the order
// of the read's record list.
class DataObjSink
{
public:
    virtual ~DataObjSink() = default;

    virtual void take(const pDataObj &record) = 0;
    // Where a read that can hand on its stored rows as they are sends them
    // instead of making records; null (the default) when the sink takes
    // records only.
    virtual DataRowSink *rowSink() { return nullptr; }

    // Passes on the records of a list in that order: the records of each
    // kind in list order, the kinds in the order they first occur.
    void takeAll(const DataObjList &records);
};
