#pragma once

#include "model/ServerInfoParam.h"

class HttpResponse;
struct EndpointContext;

// The LoginInfo path: what a client needs to know before it logs in.
class LoginInfoEndpoint
{
public:
    LoginInfoEndpoint() = delete;

    // GET with Basic credentials (any non-empty name and password; no token).
    //   200: the server-information record as parameter-codec text with
    //        base64 items, application/octet-stream, gzipped when accepted.
    //   501: any other method.
    static void service(const EndpointContext &context, HttpResponse &response);

    // The server-information record, built once per process.
    static ServerInfoParam serverInfo();
};
