#pragma once

#include "restclient/RESTfulCallback.h"
#include "restclient/RESTfulParam.h"

#include <QByteArray>

// What the request API's observer is told about each request.
struct RESTfulEvent
{
    enum Kind { Submitted = 1, UploadProgress = 2, DataReceived = 3, Finished = 4 };

    int kind = Submitted;
    RESTfulParam request;
    qint64 total = 0;
    qint64 progress = 0;
    QByteArray chunk;
    int status = 0;
};

using RESTfulObserver = RESTfulCallback<void (*)(void *context, const RESTfulEvent &event)>;
