/*
 * Holds a relation check's anchor (an operation and a record) and flags the items of a list that
 * the check relates to it. A group check is asked about every item twice, so it can use what it
 * learned in the first pass.
 */
#include "model/DataSetRelationCheck.h"

DataSetRelationCheck::DataSetRelationCheck(int anchorOpt, const pDataObj &anchor)
    : m_anchorOpt(anchorOpt), m_anchor(anchor)
{
}

DataSetRelationCheck::~DataSetRelationCheck() = default;

void DataSetRelationCheck::setAnchor(int opt, const pDataObj &record)
{
    m_anchorOpt = opt;
    m_anchor = record;
}

QList<bool> markRelatedItems(DataSetRelationCheck &check, const DataSetItemList &items)
{
    QList<bool> flags(items.size(), false);
    // A flag only ever goes from false to true, so an item related in either pass stays flagged.
    const int passes = check.kind() == DataSetRelationCheck::e_group ? 2 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        for (int i = 0; i < items.size(); ++i) {
            if (check.isRelated(items.at(i)))
                flags[i] = true;
        }
    }
    return flags;
}
