/*
 * Counts and flattens a session's buffered changes in a fixed kind order; taking them also empties
 * the change set and clears dirty.
 */
#include "server/tracking/SessionDiffBuffer.h"

SessionDiffBuffer::SessionDiffBuffer(const QString &ownerKey, bool publicBased)
    : ownerKey(ownerKey), publicBased(publicBased)
{
}

int SessionDiffBuffer::count() const
{
    // Sums the three kinds; appendChange sets dirty from it.
    return int(changes.groups().size() + changes.devices().size() + changes.ownerships().size());
}

DataSetItemList bufferedChanges(const SessionDiffBuffer &record)
{
    DataSetItemList items = record.changes.groups();
    items.append(record.changes.devices());
    items.append(record.changes.ownerships());
    return items;
}

DataSetItemList takeBufferedChanges(SessionDiffBuffer &record)
{
    const DataSetItemList items = bufferedChanges(record);
    // Replaces the whole change set with an empty list.
    record.changes.setData(DataSetItemList());
    record.dirty = false;
    return items;
}
