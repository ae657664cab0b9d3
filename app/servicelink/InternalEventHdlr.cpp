/*
 * Connects each queued item's event sender to the registered storage-event handlers for exactly
 * the item's lifetime.
 */
#include "app/servicelink/InternalEventHdlr.h"

#include "server/HelperEventHandlerMap.h"

namespace __SequentialStorageAccessHelper {

InternalEventHdlr::InternalEventHdlr()
{
    connectHelperEventHandlers(this);
}

InternalEventHdlr::~InternalEventHdlr()
{
    disconnectHelperEventHandlers(this);
}

}
