#pragma once

#include "app/servicelink/InternalResult.h"

namespace __SequentialStorageAccessHelper {

// The queue step that starts the service link: it ends with the status of
// the link's change-buffer reset, or at once with the status of a reset
// that could not be sent.
class InitResult : public InternalResult
{
public:
    InitResult();
    void run() override;

private:
    static void _initAnswered(void *self, int status);
};

}
