#pragma once

#include <QString>

// What the service runs: the server core behind its HTTPS listener. The
// service program supplies one over the server's start and stop functions.
class ServiceCore
{
public:
    virtual ~ServiceCore() = default;

    // Prepares the core and starts the listener; true when it listens.
    virtual bool start() = 0;
    // Stops the listener, then shuts the core down. Safe in every state,
    // also after a start that failed.
    virtual void stop() = 0;
    // The port the listener is configured for, for the failure message.
    virtual int listenerPort() const = 0;
    // Where the started listener is reached, for the foreground run's
    // console: "https://<host>:<port>/".
    virtual QString listenerUrl() const = 0;
    // Why the last start failed when it was not the listener; empty else.
    virtual QString startError() const { return QString(); }
};
