#pragma once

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
    // (no storage, no change tracking, no held-back reply): the listener then
    // answers it on the event thread that read it, without a worker. Called
    // on an event thread, so it must be cheap itself. By default none is.
    virtual bool answersAtOnce(const HttpRequest &request) const;
};
