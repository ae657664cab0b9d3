#pragma once

#include "server/api/DecodedRequest.h"

class DataDiffHandler;
class LoginThrottle;

// What an endpoint works with besides the HTTP request and reply: the
// decoded request, the body limit, the change tracking and the login
// throttle.
struct EndpointContext
{
    DecodedRequest request;
    // The largest body a request may unpack to.
    qint64 maxBodySize = 0;
    // Null once the server core is shut down: no session is live then.
    DataDiffHandler *diffHandler = nullptr;
    // Told the outcome of each login; null: logins are not throttled.
    LoginThrottle *loginThrottle = nullptr;

    // Whether the request's token is a live session of its user name.
    bool hasLiveSession() const;
    // The system token always is; any other token while the change tracking
    // holds a change buffer for the user name and token. Asking restarts
    // the buffer's lifetime.
    static bool isLiveSession(DataDiffHandler *diffHandler, const QString &userName,
                              const QString &token);
};
