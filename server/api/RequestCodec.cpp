/*
 * Turns raw HTTP requests into DecodedRequest values and writes replies. decode fills the path,
 * method, content kind, encodings, Basic credentials and token through the small *Of parsers,
 * which callers also use on their own. readRequestData unpacks a gzip body within a size cap, and
 * parseGetParameters reads a GET's query into a read request and a filter. writeResponseData gzips
 * the reply when the client accepts gzip, then sets the headers and writes the body. No state is
 * kept between calls.
 */
#include "server/api/RequestCodec.h"

#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "server/api/RequestLog.h"

#include "common/Gzip.h"
#include "model/DataFilter.h"
#include "model/DataFilterParam.h"
#include "model/DataGetRequest.h"
#include "model/StatusCodes.h"

#include <QDebug>
#include <QStringDecoder>

#include <utility>

namespace {
// An entry's position is the ContentKind value: contentKindOf casts the index to the enum, and
// setContentHeaders indexes back with it. The order must therefore match the enum.
const char *const kContentTypes[] = {
    "application/json",    "application/x-www-form-urlencoded",
    "multipart/form-data", "application/octet-stream",
    "application/xml",
};

// "ab\0cd" gives "ab"; text with no NUL comes back whole.
QByteArray upToNul(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    return nul < 0 ? bytes : bytes.left(nul);
}

// Clients send UTF-8; bytes that are no valid UTF-8 are read one
// character per byte.
QString utf8OrLatin1(const QByteArray &bytes)
{
    // A stateless decoder reads the whole buffer in one call. If any sequence is invalid, the
    // whole text is re-read as Latin-1, so a lone byte 0xE9 becomes "é".
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    return decoder.hasError() ? QString::fromLatin1(bytes) : text;
}
}

// pathIndex is left for the caller, which looks it up in its path table.
DecodedRequest RequestCodec::decode(const HttpRequest &request)
{
    DecodedRequest decoded;
    decoded.path = QString::fromUtf8(request.path());
    decoded.method = methodOf(request.method());
    decoded.contentKind = contentKindOf(request.header("content-type"));
    decoded.contentEncoding = bodyEncodingOf(request.header("content-encoding"));
    decoded.acceptedEncodings = acceptedEncodingsOf(request.header("accept-encoding"));
    decoded.credentials = credentialsOf(request.header("authorization"));
    // The token is cut at its first NUL and read as Latin-1, with no UTF-8 attempt.
    decoded.token = QString::fromLatin1(upToNul(request.header("token")));
    qCDebug(lcRequest).noquote() << "RequestMapper: path=" + decoded.path;
    qCDebug(lcRequest) << "RequestMapper: type=" << decoded.contentKind;
    qCDebug(lcRequest) << "RequestMapper: method=" << decoded.method;
    qCDebug(lcRequest) << "RequestMapper: user name" << decoded.credentials.userName;
    qCDebug(lcRequest) << "RequestMapper: content-encoding" << decoded.contentEncoding;
    qCDebug(lcRequest) << "RequestMapper: accept-encoding" << decoded.acceptedEncodings;
    return decoded;
}

DecodedRequest::Method RequestCodec::methodOf(const QByteArray &method)
{
    // Matching ignores case. Any other method, HEAD or an empty one included, maps to GET.
    const QByteArray upper = method.toUpper();
    if (upper == "PUT")
        return DecodedRequest::e_PUT;
    if (upper == "POST")
        return DecodedRequest::e_POST;
    if (upper == "DELETE")
        return DecodedRequest::e_DELETE;
    return DecodedRequest::e_GET;
}

DecodedRequest::ContentKind RequestCodec::contentKindOf(const QByteArray &contentType)
{
    // A substring test where the first entry found wins. "application/xml; charset=utf-8" gives
    // index 4, and "text/plain" gives unknown.
    for (int kind = 0; kind < int(std::size(kContentTypes)); ++kind) {
        if (contentType.contains(kContentTypes[kind]))
            return DecodedRequest::ContentKind(kind);
    }
    return DecodedRequest::e_unknownContent;
}

DecodedRequest::BodyEncoding RequestCodec::bodyEncodingOf(const QByteArray &encoding)
{
    const QByteArray trimmed = encoding.trimmed();
    // gzip is tested first, so "gzip, deflate" gives gzip. "deflat" matches "deflate" too.
    if (trimmed.contains("gzip"))
        return DecodedRequest::e_gzip;
    if (trimmed.contains("deflat"))
        return DecodedRequest::e_deflate;
    return DecodedRequest::e_noEncoding;
}

QList<DecodedRequest::BodyEncoding> RequestCodec::acceptedEncodingsOf(
    const QByteArray &acceptEncoding)
{
    QList<DecodedRequest::BodyEncoding> accepted;
    // "gzip;q=1.0, deflate, br" gives [gzip, deflate]: unknown pieces are dropped. An empty header
    // splits into one empty piece, which gives an empty list.
    for (const QByteArray &piece : acceptEncoding.split(',')) {
        const DecodedRequest::BodyEncoding encoding = bodyEncodingOf(piece);
        if (encoding != DecodedRequest::e_noEncoding)
            accepted.append(encoding);
    }
    return accepted;
}

UserCredentialPair RequestCodec::credentialsOf(const QByteArray &authorization)
{
    UserCredentialPair credentials;
    // The prefix test is case-sensitive, so "basic " or "Bearer " give empty credentials.
    if (!authorization.startsWith("Basic "))
        return credentials;
    // mid(6) skips "Basic ". The text splits at its first colon, so "ann:a:b" gives user "ann" and
    // credential "a:b". With no colon, the whole text is the user name and the credential is
    // empty.
    const QString text = utf8OrLatin1(upToNul(QByteArray::fromBase64(authorization.mid(6))));
    const int colon = text.indexOf(QLatin1Char(':'));
    credentials.userName = colon < 0 ? text : text.left(colon);
    credentials.credential = colon < 0 ? QString() : text.mid(colon + 1);
    return credentials;
}

int RequestCodec::readRequestData(const HttpRequest &request, qint64 maxBodySize, QByteArray &body)
{
    body = request.body();
    // Only gzip is unpacked; a deflate or unmarked body is returned as sent.
    if (!request.header("content-encoding").trimmed().contains("gzip"))
        return StorageStatus::Success;
    QByteArray unpacked;
    bool tooLarge = false;
    if (gzipDecompress(body, unpacked, maxBodySize, &tooLarge)) {
        qCDebug(lcRequest) << "readRequestData gzipDecompress success" << body.size()
                           << unpacked.size();
        // The cap is maxBodySize, which the mapper takes from the listener's maxMultiPartSize.
        body = unpacked;
        return StorageStatus::Success;
    }
    // Judged by what was unpacked, never by the size the trailer states.
    if (tooLarge) {
        qDebug() << "readRequestData gzipDecompress body too large";
        body.clear();
        return StorageStatus::TooLarge;
    }
    qDebug() << "readRequestData gzipDecompress failed";
    // Here body still holds request.body(), since unpacked was never copied into it.
    return StorageStatus::Success;
}

bool RequestCodec::parseGetParameters(int pathIndex, const HttpRequest &request,
                                      DataGetRequest *getRequest, DataFilter *filter)
{
    // A non-GET request, or one with no query parameters, gives false.
    if (methodOf(request.method()) != DecodedRequest::e_GET || request.parameters().isEmpty())
        return false;
    qCDebug(lcRequest) << "parseGetParameters" << pathIndex;
    if (pathIndex != DecodedRequest::e_UserData && pathIndex != DecodedRequest::e_AccessData
        && pathIndex != DecodedRequest::e_AccessDataUserBased)
        return false;
    // OptTag and Attribute are taken raw, while Protocol and FilterData are base64-decoded. An
    // empty OptTag or an empty decoded Protocol gives false.
    const QByteArray optTag = request.parameter("OptTag");
    const QByteArray attribute = request.parameter("Attribute");
    const QByteArray protocol = QByteArray::fromBase64(request.parameter("Protocol"));
    const QByteArray filterData = QByteArray::fromBase64(request.parameter("FilterData"));
    if (optTag.isEmpty() || protocol.isEmpty())
        return false;
    qCDebug(lcRequest) << "opt_tag" << optTag << "attribute" << attribute << "protocol" << protocol;
    if (getRequest) {
        static const QList<QByteArray> opts = {"R", "RALL", "RU", "RUALL"};
        // Case-sensitive position in the list: "RU" gives 2, and anything else, such as "W" or
        // "r", gives -1.
        getRequest->opt = int(opts.indexOf(optTag));
        getRequest->argument = utf8OrLatin1(upToNul(attribute));
    }
    if (!filterData.isEmpty()) {
        // FilterData is read as UTF-8 only, without the Latin-1 fallback used for Attribute.
        const DataFilterParam param(QString::fromUtf8(filterData));
        qCDebug(lcRequest) << "parseGetParameters filter_data"
                           << param.value(DataFilterParam::e_Opt)
                           << param.value(DataFilterParam::e_Mode)
                           << param.value(DataFilterParam::e_Arguments);
        if (filter) {
            *filter = DataFilter::fromParam(param);
            // A filter text that selects nothing known must not widen the
            // read to everything.
            if (filter->isEmpty())
                filter->attribute = DataFilter::e_unknown;
        }
    }
    // Returns true even when both out-pointers are null and nothing is filled.
    return true;
}

bool RequestCodec::writeResponseData(HttpResponse &response, QByteArray body,
                                     DecodedRequest::ContentKind contentKind,
                                     const QList<DecodedRequest::BodyEncoding> &acceptedEncodings)
{
    // Only gzip counts, so a client that accepts only deflate gets the plain body.
    if (acceptedEncodings.contains(DecodedRequest::e_gzip)) {
        QByteArray packed;
        if (!gzipCompress(body, packed)) {
            qDebug() << "readRequestData gzipCompress failed";
            setResponseStatus(response, 500);
            return false;
        }
        qCDebug(lcRequest) << "readRequestData gzipCompress success" << body.size()
                           << packed.size();
        body = std::move(packed);
    }
    // Headers are set only after compression succeeds, so the failure path above leaves only
    // status 500.
    setContentHeaders(response, contentKind, acceptedEncodings.contains(DecodedRequest::e_gzip));
    response.write(std::move(body));
    return true;
}

void RequestCodec::setContentHeaders(HttpResponse &response,
                                     DecodedRequest::ContentKind contentKind, bool gzipped)
{
    if (gzipped)
        response.setHeader("content-encoding", "gzip");
    // The range check guards the array index. A kind outside the table gives an empty content-type
    // value.
    const bool known = contentKind >= 0 && contentKind < int(std::size(kContentTypes));
    response.setHeader("content-type",
                       known ? QByteArray(kContentTypes[contentKind]) : QByteArray());
}

void RequestCodec::setResponseStatus(HttpResponse &response, int httpStatus)
{
    // Only the status is set; nothing is written to the body.
    response.setStatus(httpStatus);
}
