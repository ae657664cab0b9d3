/*
 * Sends the service link's init request and ends the queue item with the answered status, or at
 * once with the send status when sending fails.
 */
#include "app/servicelink/InitResult.h"

#include "app/servicelink/ServiceHandler.h"

namespace __SequentialStorageAccessHelper {

InitResult::InitResult() : InternalResult(StorageAccessOpt(), QString()) {}

void InitResult::run()
{
    const int sent = ServiceHandler::instance()->requestInit({&InitResult::_initAnswered, this});
    if (sent < 0)
        finish(sent);
}

void InitResult::_initAnswered(void *self, int status)
{
    static_cast<InitResult *>(self)->finish(status);
}

}
