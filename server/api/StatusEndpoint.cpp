/*
 * Answers the Status path: a GET leaves the response as it is, and any other method gets status
 * 501.
 */
#include "server/api/StatusEndpoint.h"

#include "server/api/EndpointContext.h"
#include "server/api/RequestCodec.h"

void StatusEndpoint::service(const EndpointContext &context, HttpResponse &response)
{
    if (context.request.method != DecodedRequest::e_GET)
        RequestCodec::setResponseStatus(response, 501);
}
