#pragma once

#include "service/ServiceCore.h"

// The server core as the service runs it, over the server's process-wide
// start and stop functions.
class ServerCore : public ServiceCore
{
public:
    bool start() override;
    void stop() override;
    QString listenerUrl() const override;
};
