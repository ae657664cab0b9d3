#pragma once

#include "app/servicelink/ServiceHandler.h"

#include <QSharedPointer>

namespace __SequentialStorageAccessHelper {

class BlockResult;

// Turns the service link's events into queue steps: changed data into a
// step that fetches the changes and asks the pages to refresh, service down
// into a step that holds the queue until the service is up again. Registered
// with the link when the program loads, so it hears every event first.
class ServiceDataDelegate : public ServiceHandler::EventDelegate
{
public:
    void onEvent(ServiceHandler *owner, int event) override;

private:
    QSharedPointer<BlockResult> m_block;
};

}
