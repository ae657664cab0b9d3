#pragma once

#include "server/api/RequestMapper.h"

class HttpRequest;
class HttpResponse;

// The AccessData paths: groups, devices and ownerships of the shared data
// (AccessData, "pub_" tokens) or of the caller's own data
// (AccessData/UserBased, "priv_" tokens); the system token passes both.
class AccessDataEndpoint
{
public:
    // The form field of an uploaded data set.
    static constexpr const char *kUploadField = "PyloVKT_DB.xml";

    AccessDataEndpoint() = delete;

    static void service(const RequestMapper::Decoded &decoded, const HttpRequest &request,
                        HttpResponse &response, qint64 maxBodySize);

    // Whether the token is of the kind the path takes.
    static bool tokenFitsPath(const QString &token, bool publicBased);

private:
    static void _get(const RequestMapper::Decoded &decoded, const HttpRequest &request,
                     bool publicBased, HttpResponse &response);
    static void _post(const RequestMapper::Decoded &decoded, const HttpRequest &request,
                      bool publicBased, HttpResponse &response, qint64 maxBodySize);
    // 0 with the items of the request, or the HTTP status of the failure.
    static int _itemsOfRequest(const RequestMapper::Decoded &decoded, const HttpRequest &request,
                               const QString &owner, qint64 maxBodySize, DataSetItemList &items);
    static int _itemsOfUpload(const HttpRequest &request, const QString &owner,
                              DataSetItemList &items);
};
