/*
 * A validator that also sends either one request or a list, each against the caller's tracker, and
 * returns an int.
 */
#pragma once

#include "restclient/RESTfulCmdValidator.h"
#include "restclient/RESTfulRequest.h"

#include <QList>

class RESTfulObjTracker;

// Sends REST requests.
class RESTfulReqHandler : public RESTfulCmdValidator
{
public:
    virtual int sendSingleRequest(const RESTfulRequest &request, RESTfulObjTracker *tracker) = 0;
    virtual int sendRequest(const QList<RESTfulRequest> &requests, RESTfulObjTracker *tracker) = 0;
};
