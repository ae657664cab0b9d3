#pragma once

#include "model/DataSetItem.h"

// Tells, one write item at a time, whether the item belongs to the same
// piece of data as the check's anchor. Some checks learn from the items they
// are asked about, so a check serves one list and is then discarded.
class DataSetRelationCheck
{
public:
    enum Kind {
        e_batch = 0,
        e_group = 1,
        e_device = 2,
    };

    explicit DataSetRelationCheck(int anchorOpt = DataSet::e_none, const pDataObj &anchor = pDataObj());
    virtual ~DataSetRelationCheck();

    virtual bool isRelated(const DataSetItem &item) = 0;
    virtual int kind() const = 0;

    void setAnchor(int opt, const pDataObj &record);
    int anchorOpt() const { return m_anchorOpt; }
    pDataObj anchor() const { return m_anchor; }

protected:
    int m_anchorOpt;
    pDataObj m_anchor;
};

// One flag per item: whether the check relates it. A group check runs over
// the list twice, so that what it learns in the first pass (the group's DN,
// a member tag) also finds the items that stand before the group.
QList<bool> markRelatedItems(DataSetRelationCheck &check, const DataSetItemList &items);
