/*
 * Decides which data-set items belong to one group, learning as it goes. A group matches by name,
 * or by the DN learnt from an earlier name match. An ownership matches when its owner tag is the
 * group name or its owner DN is that DN. Each such match records its member tag, so a later
 * ownership for the same member also counts.
 */
#include "model/GroupDataRelationCheck.h"

#include "model/GroupData.h"
#include "model/Ownership.h"

namespace {
const QString kNoDN = QStringLiteral("NULL");
}

GroupDataRelationCheck::GroupDataRelationCheck(const QString &groupName)
    : m_groupName(groupName), m_groupDN(kNoDN), m_memberTag(QString(""))
{
}

bool GroupDataRelationCheck::isRelated(const DataSetItem &item)
{
    if (GroupData::castDataObj(item.data))
        return isRelatedGroup(*item.data);
    if (Ownership::castDataObj(item.data))
        return isRelatedOwnership(*item.data);
    return false;
}

bool GroupDataRelationCheck::isRelatedGroup(const DataObj &group)
{
    const QString dn = group.value(GroupData::e_DN);
    if (group.value(GroupData::e_group_name) == m_groupName) {
        if (dn != kNoDN)
            m_groupDN = dn;
        return true;
    }
    // A different group name still relates when it carries the learnt DN.
    return m_groupDN != kNoDN && dn == m_groupDN;
}

bool GroupDataRelationCheck::isRelatedOwnership(const DataObj &ownership)
{
    const bool byOwner = ownership.value(Ownership::e_owner_tag) == m_groupName
                         || (m_groupDN != kNoDN && ownership.value(Ownership::e_owner_DN) == m_groupDN);
    if (byOwner) {
        // Only the latest owner-matched member tag is kept; each owner match replaces it.
        m_memberTag = ownership.value(Ownership::e_member_tag);
        return true;
    }
    return ownership.value(Ownership::e_member_tag) == m_memberTag;
}
