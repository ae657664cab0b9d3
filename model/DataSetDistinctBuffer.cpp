/*
 * Keeps one list of pending write items each for groups, devices and ownerships. Groups and
 * devices are matched by name (group name, device IP) and operation, and ownerships by their owner
 * tag, member tag and mapping type. append() looks for a buffered change to the same record and
 * lets appendMatchCallback decide whether to drop, cancel, merge or queue the new item. Merges put
 * a fresh copy in the buffered item's place. contains() and find() match only items with the same
 * operation (ownerships with any operation).
 */
#include "model/DataSetDistinctBuffer.h"

#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"

#include <QLoggingCategory>

namespace {
// The change tracking keeps each session's changes in one of these: a
// change that replaces a buffered one is a line of the tracking's category,
// off unless asked for (see server/tracking/TrackingLog.h).
Q_LOGGING_CATEGORY(lcBuffer, "pylo.tracking", QtInfoMsg)

constexpr int kGroups = 1;
// These values are the dataObjKind codes that callers pass as the kind argument.
constexpr int kDevices = 2;
constexpr int kOwnerships = 3;

// The name that identifies a group or device; empty for a record of another kind.
QString nameOf(const pDataObj &record, int kind)
{
    if (kind == kGroups) {
        const GroupData *group = GroupData::castDataObj(record);
        return group ? group->value(GroupData::e_group_name) : QString();
    }
    const DeviceData *device = DeviceData::castDataObj(record);
    return device ? device->value(DeviceData::e_ip) : QString();
}

// Ownerships match on these three values only, whatever their operation; if either record is not
// an Ownership, there is no match.
bool sameTie(const pDataObj &a, const pDataObj &b)
{
    const Ownership *x = Ownership::castDataObj(a);
    const Ownership *y = Ownership::castDataObj(b);
    if (!x || !y)
        return false;
    for (const int key : {Ownership::e_owner_tag, Ownership::e_member_tag, Ownership::e_mapping_type}) {
        if (x->value(key) != y->value(key))
            return false;
    }
    return true;
}

bool isWriteAndDelete(int a, int b)
{
    // A write and a delete in either order; used only when merging, so that a change can meet a
    // buffered opposite change.
    return (a == DataSet::e_write && b == DataSet::e_delete) || (a == DataSet::e_delete && b == DataSet::e_write);
}

// A fresh record of the buffered one's kind that holds `values`' values. A
// buffered record is shared with other sessions' buffers, whose threads may
// be writing it out right now: a merge never changes it in place.
pDataObj mergedCopy(const pDataObj &buffered, const DataObj &values, int kind)
{
    pDataObj copy;
    // The copy is of the buffered record's own class. An ownership, or a kind argument that does
    // not fit the record, gets no copy: the buffered record is returned unchanged.
    if (const GroupData *group = kind == kGroups ? GroupData::castDataObj(buffered) : nullptr)
        copy = QSharedPointer<GroupData>::create(*group);
    else if (const DeviceData *device = kind == kDevices ? DeviceData::castDataObj(buffered) : nullptr)
        copy = QSharedPointer<DeviceData>::create(*device);
    else
        return buffered;
    // A fresh copy starts out not in use, so a later append can still merge with it (an inUse of 1
    // blocks merging); copyValues then puts in the new item's values.
    copy->inUse = 0;
    copy->copyValues(values);
    return copy;
}

// The DN of a record read as one of the list's kind; a record of another
// kind has none, which does not count as "NULL".
bool hasNoDN(const pDataObj &record, int kind)
{
    const DataObj *typed = nullptr;
    int dnKey = 0;
    if (kind == kGroups) {
        typed = GroupData::castDataObj(record);
        dnKey = GroupData::e_DN;
    } else if (kind == kDevices) {
        typed = DeviceData::castDataObj(record);
        dnKey = DeviceData::e_DN;
    } else {
        typed = Ownership::castDataObj(record);
        dnKey = Ownership::e_DN;
    }
    // Only the literal text "NULL" counts; an empty DN does not.
    return typed && typed->value(dnKey) == QLatin1String("NULL");
}
}

DataSetDistinctBuffer::DataSetDistinctBuffer() = default;

DataSetDistinctBuffer::~DataSetDistinctBuffer() = default;

// The new lists are built first and then assigned, so all three lists are replaced together, even
// by empty ones.
void DataSetDistinctBuffer::setData(const DataSetItemList &items)
{
    DataSetItemList groups;
    DataSetItemList devices;
    DataSetItemList ownerships;
    for (const DataSetItem &item : items) {
        switch (dataObjKind(item.data)) {
        case kGroups:
            groups.append(item);
            break;
        case kDevices:
            devices.append(item);
            break;
        case kOwnerships:
            ownerships.append(item);
            break;
        default:
            break;
        }
    }
    m_groups = groups;
    m_devices = devices;
    m_ownerships = ownerships;
}

// A group or device only matches an item with the same operation, so it is always removed. An
// ownership matches on its tie alone, so it stays when its operation differs. For example, a
// buffered write tie checked with a delete returns true and is kept.
bool DataSetDistinctBuffer::contains(const DataSetItem &item, int kind)
{
    DataSetItemList *list = listOf(kind);
    const int index = list ? indexOf(*list, item, kind, false) : -1;
    if (index < 0)
        return false;
    if (list->at(index).opt == item.opt)
        list->removeAt(index);
    return true;
}

// Uses the same non-merging match as contains but leaves the buffer as it is.
bool DataSetDistinctBuffer::find(const DataSetItem &item, int kind, DataSetItem &out) const
{
    const DataSetItemList *list = listOf(kind);
    const int index = list ? indexOf(*list, item, kind, false) : -1;
    if (index < 0)
        return false;
    out = list->at(index);
    return true;
}

// With merging set, a write also finds a buffered delete of the same name (and the reverse). An
// item with no match is appended at the end of its kind's list.
bool DataSetDistinctBuffer::append(const DataSetItem &item, int kind)
{
    DataSetItemList *list = listOf(kind);
    if (!list)
        return false;
    const int index = indexOf(*list, item, kind, true);
    if (index >= 0 && !appendMatchCallback(*list, index, kind, item))
        return false;
    list->append(item);
    return true;
}

bool DataSetDistinctBuffer::appendMatchCallback(DataSetItemList &list, int index, int kind,
                                                const DataSetItem &item)
{
    // A reference into the list; after a removeAt below, only `item` is used.
    DataSetItem &buffered = list[index];
    const int m = buffered.opt;
    const int o = item.opt;
    const bool namedKind = kind == kGroups || kind == kDevices;
    const char *const where = "DataSetDistinctBuffer::appendMatchCallback";

    // A buffered record in use is left alone and the new item is dropped.
    if (buffered.data->inUse == 1) {
        qCDebug(lcBuffer) << where << "data" << kind << "inUse, leave";
        buffered.data->dump(lcBuffer());
        return false;
    }
    // Write then delete (any kind): the buffered write goes away. The delete is queued unless its
    // record's DN is "NULL", in which case both changes vanish.
    if (m == DataSet::e_write && o == DataSet::e_delete) {
        qCDebug(lcBuffer) << where << "redundant pre-write" << kind
                          << "data found, do remove by new delete-data" << index;
        buffered.data->dump(lcBuffer());
        list.removeAt(index);
        return !hasNoDN(item.data, kind);
    }
    // Write then write of a group or device: the buffered item gets a merged copy with the new
    // values, and no second item is queued.
    if (m == DataSet::e_write && o == DataSet::e_write && namedKind) {
        qCDebug(lcBuffer) << where << "redundant pre-write" << kind
                          << "data found, do replace by new write-data" << index;
        buffered.data = mergedCopy(buffered.data, *item.data, kind);
        return false;
    }
    // Delete then write of an ownership: the two cancel, and neither stays buffered.
    if (m == DataSet::e_delete && o == DataSet::e_write && kind == kOwnerships) {
        qCDebug(lcBuffer)
            << where << "redundant pre-delete ownership data found, do remove by new write-data"
            << index;
        buffered.data->dump(lcBuffer());
        list.removeAt(index);
        return false;
    }
    // Delete then write of a group or device: becomes one write carrying the new values.
    if (m == DataSet::e_delete && o == DataSet::e_write && namedKind) {
        qCDebug(lcBuffer)
            << where << "redundant pre-delete" << kind
            << "data found, do replace by new write-data and change the opt to DataSet::e_write"
            << index;
        buffered.data = mergedCopy(buffered.data, *item.data, kind);
        buffered.opt = DataSet::e_write;
        return false;
    }
    if (m == DataSet::e_delete && o == DataSet::e_delete)
        qCDebug(lcBuffer) << where << "redundant pre-delete" << kind
                          << "data found, do nothing against new delete-data";
    // All other pairs drop the new item, including delete then delete and write then write of an
    // ownership.
    return false;
}

DataSetItemList *DataSetDistinctBuffer::listOf(int kind)
{
    // Reuses the const lookup, so both overloads map kinds the same way; an unknown kind gives
    // null.
    return const_cast<DataSetItemList *>(static_cast<const DataSetDistinctBuffer *>(this)->listOf(kind));
}

const DataSetItemList *DataSetDistinctBuffer::listOf(int kind) const
{
    switch (kind) {
    case kGroups:
        return &m_groups;
    case kDevices:
        return &m_devices;
    case kOwnerships:
        return &m_ownerships;
    default:
        return nullptr;
    }
}

// Returns the first match in list order. For example, a buffered delete of group "A" and a new
// write of "A" match only when merging.
int DataSetDistinctBuffer::indexOf(const DataSetItemList &list, const DataSetItem &item, int kind, bool merging)
{
    for (int i = 0; i < list.size(); ++i) {
        const DataSetItem &buffered = list.at(i);
        bool matches = false;
        if (kind == kOwnerships) {
            matches = sameTie(buffered.data, item.data);
        } else {
            const bool optsMatch = buffered.opt == item.opt || (merging && isWriteAndDelete(buffered.opt, item.opt));
            matches = optsMatch && nameOf(buffered.data, kind) == nameOf(item.data, kind);
        }
        if (matches)
            return i;
    }
    return -1;
}
