#pragma once

#include "model/DataObj.h"

#include <QByteArray>
#include <QString>

class GroupVisibility;
class HttpRequest;
class HttpResponse;
struct EndpointContext;

// The DiffData path: the change tracking of one session (the Basic user
// name and the "token" header). Polling it keeps the session alive.
class DiffDataEndpoint
{
public:
    DiffDataEndpoint() = delete;

    // Basic credentials and a session token on every method.
    // GET: moves the session's buffered changes out.
    //   200: the changes the user may see as an XML data set "1.1" with
    //        "opt" attributes, application/xml, gzipped when accepted.
    //   401: no live session, or its user is gone.  500: reply not written
    //   (the changes taken out are lost).
    // POST, parameter "Action" (query or url-encoded form):
    //   "Reset": empties the buffer and gives it the configured lifetime.
    //            200 empty; 401 no live session.
    //   "GetCountAndKeep": 200 octet-stream, parameter-codec text with Count;
    //            401 no change buffer (also for the system token).
    //   "GetStatusAndKeep": 200 octet-stream with Dirty ("True"/"False") and
    //            Count; 401 no change buffer.
    //   anything else or none: 501, before any session check.
    // PUT, DELETE: 501.
    static void service(const EndpointContext &context, const HttpRequest &request,
                        HttpResponse &response);

private:
    static void _get(const EndpointContext &context, HttpResponse &response);
    static void _action(const EndpointContext &context, const QByteArray &action,
                        HttpResponse &response);
    // The group visibility of a user and, when it hides any group, the
    // stored shared data it is judged against (group names, device
    // placements); a storage status.
    static int _readerVisibility(const QString &userName, GroupVisibility &visibility,
                                 DataObjList &sharedData);
};
