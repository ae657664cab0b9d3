// The request decoding of the REST server: method, content type, encodings,
// Basic credentials, the body (gunzipped under a cap) and the read
// parameters of a GET, from any request.
//
// Input: lines of method, path, Authorization, Content-Type,
// Content-Encoding, Accept-Encoding, token and the query ("&"-joined,
// percent-encoded items); everything after the eighth line feed is the body.
#include "fuzz/FuzzSupport.h"

#include "http/HttpRequest.h"
#include "server/api/RequestMapper.h"

#include "model/StatusCodes.h"

namespace {
// Cap handed to readRequestData (65 536 bytes); checkBody checks the result against it.
constexpr qint64 kMaxBodySize = 64 * 1024;

// Order of the input lines; FieldCount, eight, is how many lines are cut off before the body.
enum Field { Method, Path, Authorization, ContentType, ContentEncoding, AcceptEncoding, Token, Query, FieldCount };

void checkCredentials(const QByteArray &authorization)
{
    const UserCredentialPair credentials = RequestMapper::credentialsOf(authorization);
    // In Basic credentials the first colon ends the user name, so a name holding one must not come
    // out.
    FUZZ_CHECK(!credentials.userName.contains(QLatin1Char(':')));
    FUZZ_CHECK(!credentials.userName.contains(QChar(0)) && !credentials.credential.contains(QChar(0)));
    // startsWith is case-sensitive: even "basic " must give an empty name and a null, not just
    // empty, credential.
    if (!authorization.startsWith("Basic "))
        FUZZ_CHECK(credentials.userName.isEmpty() && credentials.credential.isNull());
}

void checkBody(const HttpRequest &request)
{
    QByteArray body;
    const int status = RequestMapper::readRequestData(request, kMaxBodySize, body);
    // Whatever the encoding header claims and whatever the body holds, only these two results are
    // accepted.
    FUZZ_CHECK(status == StorageStatus::Success || status == StorageStatus::TooLarge);
    // A refused body must be empty; an accepted one may reach the cap or the raw body size,
    // whichever is larger, so an unencoded 70 000-byte body may come back whole.
    if (status == StorageStatus::TooLarge)
        FUZZ_CHECK(body.isEmpty());
    else
        FUZZ_CHECK(body.size() <= qMax(qsizetype(kMaxBodySize), request.body().size()));
}

void checkGetParameters(const HttpRequest &request)
{
    for (int path = -1; path <= RequestMapper::e_Status; ++path) {
        // Fresh outputs for each path, so what one parse left cannot pass the next path's checks.
        DataGetRequest getRequest;
        DataFilter filter;
        // Outputs are checked only when parsing succeeds.
        if (RequestMapper::parseGetParameters(path, request, &getRequest, &filter)) {
            FUZZ_CHECK(getRequest.opt >= -1 && getRequest.opt <= 3);
            FUZZ_CHECK(!getRequest.argument.contains(QChar(0)));
            FUZZ_CHECK(filter.isEmpty() || !DataFilter::attributeName(filter.attribute).isNull());
        }
    }
}
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzQuietQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzBytes(data, size);
    QList<QByteArray> fields;
    qsizetype start = 0;
    // Stops at eight lines, so line feeds inside the body stay part of it.
    while (fields.size() < FieldCount) {
        const qsizetype end = input.indexOf('\n', start);
        if (end < 0)
            break;
        fields.append(input.mid(start, end - start));
        start = end + 1;
    }
    while (fields.size() < FieldCount)
        fields.append(QByteArray());
    // Whatever follows the last line feed read is the body, even with fewer than eight lines:
    // "GET\n/x" gives method GET, an empty path and body "/x".
    const QByteArray body = start < input.size() ? input.mid(start) : QByteArray();

    HttpRequest request;
    request.setMethod(fields[Method]);
    // Percent-decoded before use, so "%00" reaches the request as a raw NUL byte.
    request.setPath(QByteArray::fromPercentEncoding(fields[Path]));
    request.addHeader("Authorization", fields[Authorization]);
    request.addHeader("Content-Type", fields[ContentType]);
    request.addHeader("Content-Encoding", fields[ContentEncoding]);
    request.addHeader("Accept-Encoding", fields[AcceptEncoding]);
    request.addHeader("token", fields[Token]);
    for (const QByteArray &item : fields[Query].split('&')) {
        const qsizetype equals = item.indexOf('=');
        // Empty items from a doubled or trailing "&" set nothing.
        if (!item.isEmpty())
            request.setParameter(QByteArray::fromPercentEncoding(item.left(equals)),
                                 equals < 0 ? QByteArray() : QByteArray::fromPercentEncoding(item.mid(equals + 1)));
    }
    request.appendBody(body);

    const int method = RequestMapper::methodOf(request.method());
    // Any method text, empty or unknown too, must map into this range.
    FUZZ_CHECK(method >= RequestMapper::e_GET && method <= RequestMapper::e_DELETE);
    const int kind = RequestMapper::contentKindOf(request.header("content-type"));
    FUZZ_CHECK(kind >= RequestMapper::e_unknownContent && kind <= RequestMapper::e_xml);
    const int encoding = RequestMapper::bodyEncodingOf(request.header("content-encoding"));
    FUZZ_CHECK(encoding >= RequestMapper::e_noEncoding && encoding <= RequestMapper::e_deflate);
    // The list may be empty; every entry must be gzip or deflate.
    for (int accepted : RequestMapper::acceptedEncodingsOf(request.header("accept-encoding")))
        FUZZ_CHECK(accepted == RequestMapper::e_gzip || accepted == RequestMapper::e_deflate);
    checkCredentials(request.header("authorization"));
    checkBody(request);
    checkGetParameters(request);
    return 0;
}
