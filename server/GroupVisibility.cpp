/*
 * Decides which groups, devices and ownership ties a reader may see, based on the DNs listed in
 * its profile's group-visibility setting. ofReader builds the hidden DN set, and readFilter turns
 * that set into a storage exclude filter. visibleRecords and visibleChanges build a Judge over the
 * known records plus the new ones, then drop every record the Judge calls hidden. The Judge first
 * learns the names of the hidden groups and collects the placement ties. It then judges a group by
 * DN or name, a tie by its owner, and a device by every tie that places it.
 */
#include "server/GroupVisibility.h"

#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/GroupVisibleParam.h"
#include "model/Ownership.h"
#include "model/UserData.h"
#include "model/UserProfileParam.h"

namespace {
// These are compared with dataObjKind; a record of any other kind is never hidden.
enum Kind { GroupKind = 1, DeviceKind = 2, OwnershipKind = 3 };

// A tie that places a device in a group. Ties written by tags may leave the
// mapping type out of a deletion.
bool isPlacement(const DataObj &tie)
{
    const QString mapping = tie.value(Ownership::e_mapping_type);
    return mapping.isEmpty() || mapping == QString::number(Ownership::kGroupDeviceMapping);
}

bool matches(const QString &value, const QString &wanted)
{
    // An empty wanted value never matches, so a device with no DN or ip is not placed by ties with
    // empty members.
    return !wanted.isEmpty() && value == wanted;
}
}

// Judges records against the hidden groups. Groups are known by DN, and by
// name where a tie names its group by tag only; a device is placed by the
// ties whose member is its DN or its ip.
class GroupVisibility::Judge
{
public:
    Judge(const QSet<QString> &hiddenDNs, const DataObjList &records) : m_hiddenDNs(hiddenDNs)
    {
        for (const pDataObj &record : records) {
            const int kind = dataObjKind(record);
            // Only named hidden groups add to the name set, so ties with an empty owner tag cannot
            // match an empty name.
            if (kind == GroupKind && m_hiddenDNs.contains(record->value(GroupData::e_DN))
                && !record->value(GroupData::e_group_name).isEmpty())
                m_hiddenNames.insert(record->value(GroupData::e_group_name));
            else if (kind == OwnershipKind && isPlacement(*record))
                m_placements.append(record);
        }
    }

    bool isHidden(const pDataObj &record) const
    {
        switch (dataObjKind(record)) {
        case GroupKind:
            return _isHiddenGroup(*record);
        case DeviceKind:
            return _isHiddenDevice(*record);
        case OwnershipKind:
            // A tie of another mapping type is never hidden.
            return isPlacement(*record) && _isInHiddenGroup(*record);
        default:
            return false;
        }
    }

private:
    bool _isHiddenGroup(const DataObj &group) const
    {
        const QString dn = group.value(GroupData::e_DN);
        // A group without a DN is judged by its name, which only hidden groups with DNs among the
        // known records supply.
        return dn.isEmpty() ? m_hiddenNames.contains(group.value(GroupData::e_group_name))
                            : m_hiddenDNs.contains(dn);
    }

    bool _isInHiddenGroup(const DataObj &tie) const
    {
        // Either the owner's DN or its tag name links the tie to a hidden group.
        return m_hiddenDNs.contains(tie.value(Ownership::e_owner_DN))
               || m_hiddenNames.contains(tie.value(Ownership::e_owner_tag));
    }

    // Hidden when placed, and placed in hidden groups only.
    bool _isHiddenDevice(const DataObj &device) const
    {
        const QString dn = device.value(DeviceData::e_DN);
        const QString ip = device.value(DeviceData::e_ip);
        bool placed = false;
        // Example: a device tied to hidden group A and to visible group B returns false on the tie
        // to B and stays visible. With only the tie to A it is hidden, and with no tie at all it
        // stays visible.
        for (const pDataObj &tie : m_placements) {
            if (!matches(tie->value(Ownership::e_member_DN), dn)
                && !matches(tie->value(Ownership::e_member_tag), ip))
                continue;
            if (!_isInHiddenGroup(*tie))
                return false;
            placed = true;
        }
        return placed;
    }

    // A reference, so the Judge reads the set of the GroupVisibility that built it and must not
    // outlive it.
    const QSet<QString> &m_hiddenDNs;
    QSet<QString> m_hiddenNames;
    DataObjList m_placements;
};

GroupVisibility GroupVisibility::ofReader(const UserData &reader)
{
    GroupVisibility visibility;
    const UserProfileParam profile(reader.value(UserData::e_profile));
    const QString appData = profile.value(UserProfileParam::e_AppData);
    // Any policy other than Pub, or missing app data, leaves the set empty, so nothing is hidden.
    if (profile.value(UserProfileParam::e_DataAccessPolicy) != QLatin1String("Pub")
        || appData.isEmpty())
        return visibility;
    const QString hidden =
        GroupVisibleParam(appData).value(GroupVisibleParam::e_GroupVisibleSetting);
    // The setting is a comma-separated DN list; for example, "a,,b," gives {a, b}, and duplicates
    // collapse in the set.
    for (const QString &dn : hidden.split(QLatin1Char(','), Qt::SkipEmptyParts))
        visibility.m_hiddenDNs.insert(dn);
    return visibility;
}

DataFilter GroupVisibility::readFilter() const
{
    DataFilter filter;
    if (!hidesAny())
        return filter;
    filter.attribute = DataFilter::e_groupDN;
    filter.mode = DataFilter::e_exclude;
    filter.values = QStringList(m_hiddenDNs.cbegin(), m_hiddenDNs.cend());
    // A QSet has no fixed order, so sorting makes the same hidden set always give the same filter.
    filter.values.sort();
    return filter;
}

DataObjList GroupVisibility::visibleRecords(const DataObjList &records,
                                            const DataObjList &known) const
{
    if (!hidesAny())
        return records;
    // The records count as known too, so a batch can name its own groups and placements.
    const Judge judge(m_hiddenDNs, known + records);
    DataObjList visible;
    for (const pDataObj &record : records) {
        if (!judge.isHidden(record))
            visible.append(record);
    }
    return visible;
}

DataSetItemList GroupVisibility::visibleChanges(const DataSetItemList &changes,
                                                const DataObjList &known) const
{
    if (!hidesAny())
        return changes;
    // The changed records join the known ones, so that ties in the same batch place devices and
    // name groups.
    DataObjList records = known;
    for (const DataSetItem &change : changes)
        records.append(change.data);
    const Judge judge(m_hiddenDNs, records);
    DataSetItemList visible;
    for (const DataSetItem &change : changes) {
        if (!judge.isHidden(change.data))
            visible.append(change);
    }
    return visible;
}
