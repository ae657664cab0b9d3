#pragma once

#include "http/HttpAdmission.h"

#include <QObject>

class HttpRequest;
class HttpResponse;

// The listener's request handler. `service` runs on the listener's
// connection threads, several at a time, once per request; those threads
// have no event loop, so objects it makes must not rely on one.
class HttpRequestHandler : public QObject
{
    Q_OBJECT

public:
    explicit HttpRequestHandler(QObject *parent = nullptr);

    virtual void service(HttpRequest &request, HttpResponse &response) = 0;

    // True for a request that `service` answers at once, waiting on nothing
    // (no storage, no change tracking): the listener then
    // answers it on the event thread that read it, without a worker. Called
    // on an event thread, so it must be cheap itself. By default none is.
    virtual bool answersAtOnce(const HttpRequest &request) const;

    // Whether a complete request that is not answered at once goes on to a
    // worker now, waits, or is answered here (see HttpAdmission); asked
    // again each time a waiting request is woken or its time has come.
    // Called on an event thread, so it must be cheap. By default every
    // request goes on at once.
    virtual HttpAdmission admit(HttpRequest &request, HttpResponse &response,
                                const HttpWake &wake);
    // A request that was asked `admit` has ended, however it ended: served,
    // answered by `admit`, dropped because its client left, or cut off when
    // the listener closed. Called on an event thread before the request is
    // destroyed.
    virtual void requestEnded(HttpRequest &request);
};
