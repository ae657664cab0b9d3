#pragma once

#include <QString>

// What the service runs: the server core behind its HTTPS listener. The
// service program supplies one over the server's start and stop functions.
class ServiceCore
{
public:
    virtual ~ServiceCore() = default;

    // Prepares the core and starts the listener; true when it listens. A
    // start that fails has said why (one line).
    virtual bool start() = 0;
    // Stops the listener, then shuts the core down. Safe in every state,
    // also after a start that failed.
    virtual void stop() = 0;
    // Where the started listener is reached, for the foreground run's
    // console: "https://<host>:<port>/".
    virtual QString listenerUrl() const = 0;
};
