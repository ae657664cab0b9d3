#pragma once

#include "model/DataObjSink.h"

// Collects the records a sink is given into a list, in their order.
class DataObjListSink : public DataObjSink
{
public:
    explicit DataObjListSink(DataObjList &records) : m_records(records) {}

    void take(const pDataObj &record) override { m_records.append(record); }

private:
    DataObjList &m_records;
};
