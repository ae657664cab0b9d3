#pragma once

#include "server/StorageAccessEventHdlr.h"

namespace __SequentialStorageAccessHelper {

// The event sender of one queued item: connected, while the item lives, to
// every storage-event handler registered when the item was made.
class InternalEventHdlr : public StorageAccessEventHdlr
{
public:
    InternalEventHdlr();
    ~InternalEventHdlr() override;
};

}
