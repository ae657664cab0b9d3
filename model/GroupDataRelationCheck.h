#pragma once

#include "model/DataSetRelationCheck.h"

// Relates a group (by name, or by the DN learnt from it) and the ownerships
// that tie devices to it. An ownership related by its owner teaches the
// check its member tag; a later ownership with that member tag is related too.
class GroupDataRelationCheck : public DataSetRelationCheck
{
public:
    explicit GroupDataRelationCheck(const QString &groupName);

    bool isRelated(const DataSetItem &item) override;
    int kind() const override { return e_group; }

private:
    bool isRelatedGroup(const DataObj &group);
    bool isRelatedOwnership(const DataObj &ownership);

    QString m_groupName;
    QString m_groupDN;
    QString m_memberTag;
};
