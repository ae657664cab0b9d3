#pragma once

#include "model/DataSetDistinctBuffer.h"

#include <QSharedPointer>
#include <QString>

// The change record of one session's buffer: the group, device and
// ownership changes that other sessions wrote and this session has not
// fetched, and whether the session's view of the data is stale. Guarded by
// the change tracking's data lock.
class SessionDiffBuffer
{
public:
    SessionDiffBuffer(const QString &ownerKey, bool publicBased);

    // The number of buffered items of all three kinds.
    int count() const;

    DataSetDistinctBuffer changes;
    const QString ownerKey;
    const bool publicBased;
    bool dirty = false;
};

using pSessionDiffBuffer = QSharedPointer<SessionDiffBuffer>;

// Every buffered change, groups first, then devices, then ownerships; the
// record stays as it is.
DataSetItemList bufferedChanges(const SessionDiffBuffer &record);

// Takes every buffered change out, groups first, then devices, then
// ownerships, and leaves the record empty and clean.
DataSetItemList takeBufferedChanges(SessionDiffBuffer &record);
