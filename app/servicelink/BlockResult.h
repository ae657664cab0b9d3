#pragma once

#include "app/servicelink/InternalResult.h"

class ServiceHandler;

namespace __SequentialStorageAccessHelper {

// The queue step that holds the queue after the service went down: it
// opens a read session on the shared data and stays running until the
// service link is up again (release).
class BlockResult : public InternalResult
{
public:
    BlockResult(ServiceHandler *link, const QString &hints);
    void run() override;
    // Ends the step: the End record when its session is open. A step that
    // has not started leaves the queue without a session.
    void release();

private:
    ServiceHandler *m_link;
};

}
