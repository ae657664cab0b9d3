/*
 * Serves the AccessData paths. It first checks that the token's kind matches the public or
 * user-based path and that a session is live, then reads the whole data set for GET or writes
 * items for POST. GET builds its reply during the read, inside a DataSetReplyBuilder, while
 * holding a LargeReplyGate permit. POST checks write access and the content type, turns the body
 * or uploaded file into data set items through DataPathReply::itemsOfBody, writes them with a
 * LocalStorageAccessHelper and answers with the XML of the items and their results. Storage
 * failures become HTTP statuses through DataPathReply::storageStatus.
 */
#include "server/api/AccessDataEndpoint.h"

#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "server/LocalStorageAccessHelper.h"
#include "server/SessionTokens.h"
#include "server/api/DataPathReply.h"
#include "server/api/DataSetReplyBuilder.h"
#include "server/api/EndpointContext.h"
#include "server/api/LargeReplyGate.h"
#include "server/api/RequestCodec.h"
#include "server/api/RequestLog.h"

#include "model/DataSetXml.h"
#include "model/StatusCodes.h"
#include "storage/LocalStorage.h"

#include <QDebug>
#include <QTemporaryFile>

#include <memory>
#include <utility>

namespace {
// From this many records on, a read's reply runs to megabytes in the making.
constexpr qsizetype kLargeReadRecords = 2000;

// The owner of a default read or of an uploaded device list.
QString ownerOfPath(const DecodedRequest &decoded, bool publicBased)
{
    // On the public path the owner is the storage's kPrivateUserName; on the user-based path it is
    // the caller.
    return publicBased ? QString::fromLatin1(LocalStorage::kPrivateUserName)
                       : decoded.credentials.userName;
}
}

bool AccessDataEndpoint::tokenFitsPath(const QString &token, bool publicBased)
{
    // The system token fits both paths; any other token fits only the path whose kind (public or
    // not) matches its own.
    return token == systemToken() || isPublicOrSystemToken(token) == publicBased;
}

void AccessDataEndpoint::service(const EndpointContext &context, const HttpRequest &request,
                                 HttpResponse &response)
{
    const DecodedRequest &decoded = context.request;
    // Only the e_AccessData path counts as public; every other index reaching here is treated as
    // user-based.
    const bool publicBased = decoded.pathIndex == DecodedRequest::e_AccessData;
    // A wrong token kind and a missing live session both get 401, before the method is looked at.
    if (!tokenFitsPath(decoded.token, publicBased) || !context.hasLiveSession()) {
        RequestCodec::setResponseStatus(response, 401);
        return;
    }
    switch (decoded.method) {
    case DecodedRequest::e_GET:
        _get(decoded, request, publicBased, response);
        break;
    case DecodedRequest::e_POST:
        _post(decoded, request, publicBased, response, context.maxBodySize);
        break;
    // Methods other than GET and POST get 501.
    default:
        RequestCodec::setResponseStatus(response, 501);
        break;
    }
}

void AccessDataEndpoint::_get(const DecodedRequest &decoded, const HttpRequest &request,
                              bool publicBased, HttpResponse &response)
{
    DataGetRequest read {-1, QString()};
    DataFilter filter;
    if (RequestCodec::parseGetParameters(decoded.pathIndex, request, &read, &filter)) {
        // Returning without setting a status leaves the default response, which is the empty 200.
        if (read.opt == DataGet::R)
            return;  // nothing to read: 200, empty
        if (read.opt != DataGet::RALL) {
            RequestCodec::setResponseStatus(response, 501);
            return;
        }
    } else {
        // Parameters that cannot be parsed do not fail the request: the read goes on with an empty
        // filter.
        qCDebug(lcRequest) << "parseGetParameters empty";
        filter = DataFilter();
    }
    // A full read may run to megabytes in the making: only a few are made at
    // a time. The reply is made during the read, each stored row written as
    // the storage steps it; once made it holds its body only.
    const LargeReplyGate::Permit permit(LargeReplyGate::instance());
    // The helper keeps the reader's group visibility; the filter only narrows it.
    LocalStorageAccessHelper helper;
    // The builder is handed the client's accepted encodings and the large-read threshold.
    DataSetReplyBuilder reply(decoded.acceptedEncodings, kLargeReadRecords);
    const int status = helper.AuthAndReadAll(decoded.credentials, publicBased, &filter,
                                             decoded.token, true, reply);
    // On failure the partly built reply is dropped and only the mapped status is sent.
    if (status != StorageStatus::Success) {
        DataPathReply::storageStatus(response, status);
        return;
    }
    reply.reply(response, "AccessData read: dataObjListToDataObjXML error");
}

void AccessDataEndpoint::_post(const DecodedRequest &decoded, const HttpRequest &request,
                               bool publicBased, HttpResponse &response, qint64 maxBodySize)
{
    LocalStorageAccessHelper helper;
    int lookup = StorageStatus::Success;
    // A failed lookup reports its own status; a plain refusal with a Success lookup becomes
    // Forbidden.
    if (!helper.isAccessAllowed(decoded.credentials, false, &lookup)) {
        DataPathReply::storageStatus(response, lookup != StorageStatus::Success
                                                   ? lookup
                                                   : StorageStatus::Forbidden);
        return;
    }
    // Only raw octet-stream bodies and multipart uploads are accepted; anything else gets 415.
    if (decoded.contentKind != DecodedRequest::e_octetStream
        && decoded.contentKind != DecodedRequest::e_multipart) {
        RequestCodec::setResponseStatus(response, 415);
        return;
    }
    DataSetItemList items;
    const int parseStatus =
        _itemsOfRequest(decoded, request, ownerOfPath(decoded, publicBased), maxBodySize, items);
    // The value returned here is already an HTTP status, not a storage status.
    if (parseStatus != 0) {
        RequestCodec::setResponseStatus(response, parseStatus);
        return;
    }
    QByteArray body;
    const int status =
        writeItems(decoded.credentials, items, publicBased, &body, decoded.token, true);
    if (status != StorageStatus::Success) {
        DataPathReply::storageStatus(response, status);
        return;
    }
    RequestCodec::writeResponseData(response, body, DecodedRequest::e_xml,
                                    decoded.acceptedEncodings);
}

int AccessDataEndpoint::writeItems(const UserCredentialPair &credentials,
                                   const DataSetItemList &items, bool publicBased, QByteArray *body,
                                   const QString &token, bool checkDirtiness)
{
    LocalStorageAccessHelper helper;
    // The hints go into customData just before the write, so that they apply to this write only.
    if (checkDirtiness) {
        StorageAccessHelper::SessionCustomData hints;
        hints.setCheckDirtness();
        helper.customData = hints.toString();
    }
    QList<int> results;
    // results is filled by the write and passed to serialisation together with the items.
    const int status = helper.AuthAndWrite(credentials, items, publicBased, &results, token, true);
    if (status != StorageStatus::Success)
        return status;
    QByteArray xml;
    if (dataObjListToDataObjXML(items, &results, xml) != 0) {
        qDebug() << "localAuthAndWrite dataObjListToDataObjXML error";
        return StorageStatus::Failed;
    }
    // body may be null when the caller needs only the status.
    if (body)
        *body = xml;
    return StorageStatus::Success;
}

int AccessDataEndpoint::_itemsOfRequest(const DecodedRequest &decoded, const HttpRequest &request,
                                        const QString &owner, qint64 maxBodySize,
                                        DataSetItemList &items)
{
    // A multipart request carries its data set as an uploaded file, not in the body.
    if (decoded.contentKind == DecodedRequest::e_multipart)
        return _itemsOfUpload(request, owner, items);
    QByteArray body;
    // The read is bounded by maxBodySize; its storage error is turned into an HTTP status.
    const int readStatus = RequestCodec::readRequestData(request, maxBodySize, body);
    if (readStatus != StorageStatus::Success)
        return errorCodeToStatus(readStatus);
    // An empty body and a body that parses to no items both get 500.
    if (body.isEmpty())
        return 500;
    const int status = DataPathReply::itemsOfBody(body, &owner, items);
    if (status == 0 && items.isEmpty()) {
        qDebug() << "RequestMapper::service empty data";
        return 500;
    }
    return status;
}

int AccessDataEndpoint::_itemsOfUpload(const HttpRequest &request, const QString &owner,
                                       DataSetItemList &items)
{
    QTemporaryFile *upload = request.uploadedFile(kUploadField);
    // A multipart request without the kUploadField file gets 500.
    if (!upload)
        return 500;
    qCDebug(lcRequest) << "RequestMapper::service uploaded tmp file location = "
                       << upload->fileName();
    // Rewinds first, so the whole stored file is read wherever its position was left.
    if (!upload->seek(0))
        return 500;
    // The listener bounds uploads by maxMultiPartSize; the file is taken as stored.
    return DataPathReply::itemsOfBody(upload->readAll(), &owner, items);
}
