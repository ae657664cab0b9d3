/*
 * Starts the handler before the HTTP server and stops them in reverse order.
 */
#include "programs/service/ServerCore.h"

#include "server/ServerHandler.h"

bool ServerCore::start()
{
    initServerHandler();
    return startHttpServer();
}

void ServerCore::stop()
{
    stopHttpServer();
    shutdownServerHandler();
}

QString ServerCore::listenerUrl() const { return ::listenerUrl(); }
