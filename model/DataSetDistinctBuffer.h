#pragma once

#include "model/DataSetItem.h"

// Pending changes to groups, devices and ownerships, each record at most
// once: a later change to a buffered record merges with it, replaces it,
// cancels it or is dropped. A merge puts a fresh record in the buffered
// item's place: records handed in, which other buffers may hold as well, are
// never changed here. The kind argument of every operation (1 groups,
// 2 devices, 3 ownerships) must be the dataObjKind of the item's record.
class DataSetDistinctBuffer
{
public:
    DataSetDistinctBuffer();
    virtual ~DataSetDistinctBuffer();

    // Replaces the three lists with the groups, devices and ownerships of
    // `items`, in their order; other kinds are dropped.
    void setData(const DataSetItemList &items);
    // Whether an equal item is buffered; the buffered one is taken out when
    // it has the same operation.
    bool contains(const DataSetItem &item, int kind);
    // Copies the first equal buffered item to `out`.
    bool find(const DataSetItem &item, int kind, DataSetItem &out) const;
    // Buffers the item unless a buffered change to the same record decides
    // otherwise (appendMatchCallback); true when the item was buffered.
    bool append(const DataSetItem &item, int kind);
    // The merge decision for `item` against the buffered item at `index`;
    // true when `item` is to be appended after the changes made here.
    bool appendMatchCallback(DataSetItemList &list, int index, int kind, const DataSetItem &item);

    const DataSetItemList &groups() const { return m_groups; }
    const DataSetItemList &devices() const { return m_devices; }
    const DataSetItemList &ownerships() const { return m_ownerships; }

private:
    DataSetItemList *listOf(int kind);
    const DataSetItemList *listOf(int kind) const;
    static int indexOf(const DataSetItemList &list, const DataSetItem &item, int kind, bool merging);

    DataSetItemList m_groups;
    DataSetItemList m_devices;
    DataSetItemList m_ownerships;
};
