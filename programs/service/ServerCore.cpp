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

int ServerCore::listenerPort() const { return ::listenerPort(); }

QString ServerCore::listenerUrl() const { return ::listenerUrl(); }

QString ServerCore::startError() const { return serverStartError(); }
