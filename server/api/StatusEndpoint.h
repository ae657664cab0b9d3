#pragma once

class HttpResponse;
struct EndpointContext;

// The Status path: tells a client that the service answers.
class StatusEndpoint
{
public:
    StatusEndpoint() = delete;

    // GET with Basic credentials (no token).
    //   200: empty body.
    //   501: any other method.
    static void service(const EndpointContext &context, HttpResponse &response);
};
