/*
 * Decides whether a request's token names a live session. The system token passes without asking
 * the change tracking; any other token needs a change buffer for its user name.
 */
#include "server/api/EndpointContext.h"

#include "server/SessionTokens.h"
#include "server/tracking/DataDiffHandler.h"

bool EndpointContext::hasLiveSession() const
{
    return isLiveSession(diffHandler, request.credentials.userName, request.token);
}

bool EndpointContext::isLiveSession(DataDiffHandler *diffHandler, const QString &userName,
                                    const QString &token)
{
    if (token == systemToken())
        return true;
    return diffHandler
           && diffHandler->getDiffDataCount(userName, token) != DataDiffHandler::kNoSession;
}
