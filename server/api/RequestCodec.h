#pragma once

#include "server/api/DecodedRequest.h"

#include <QByteArray>
#include <QList>

class DataFilter;
class HttpRequest;
class HttpResponse;
struct DataGetRequest;

// Reads DataStorage requests and writes their replies: the request's method,
// content kind, encodings, Basic credentials and token, its body and query
// parameters; a reply's body or its status.
class RequestCodec
{
public:
    RequestCodec() = delete;

    // Everything but the path index, which the path table gives.
    static DecodedRequest decode(const HttpRequest &request);
    static DecodedRequest::Method methodOf(const QByteArray &method);
    static DecodedRequest::ContentKind contentKindOf(const QByteArray &contentType);
    static DecodedRequest::BodyEncoding bodyEncodingOf(const QByteArray &encoding);
    static QList<DecodedRequest::BodyEncoding> acceptedEncodingsOf(
        const QByteArray &acceptEncoding);
    // Basic credentials only; other schemes give two empty texts.
    static UserCredentialPair credentialsOf(const QByteArray &authorization);

    // The body, gunzipped when the request says so. A body that would
    // unpack to more than `maxBodySize` bytes gives -13 (413) and no body;
    // a gzip body that does not unpack is returned as received.
    static int readRequestData(const HttpRequest &request, qint64 maxBodySize, QByteArray &body);
    // The read request and filter of a GET on a data path; false when the
    // request carries none (the path's default read applies). A "FilterData"
    // that names no known attribute and mode gives the unknown filter.
    static bool parseGetParameters(int pathIndex, const HttpRequest &request,
                                   DataGetRequest *getRequest, DataFilter *filter);

    // A successful reply, gzipped when the client accepts gzip. False, with
    // status 500 and no body, when the reply could not be compressed.
    static bool writeResponseData(HttpResponse &response, QByteArray body,
                                  DecodedRequest::ContentKind contentKind,
                                  const QList<DecodedRequest::BodyEncoding> &acceptedEncodings);
    // The content headers of a successful reply: its type and, when gzipped, its encoding.
    static void setContentHeaders(HttpResponse &response, DecodedRequest::ContentKind contentKind,
                                  bool gzipped);
    // A reply of only a status line.
    static void setResponseStatus(HttpResponse &response, int httpStatus);
};
