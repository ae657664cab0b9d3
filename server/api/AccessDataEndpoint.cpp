#include "server/api/AccessDataEndpoint.h"

#include "server/tracking/DataDiffHandler.h"
#include "server/api/DataPathReply.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "server/api/LargeReplyGate.h"
#include "server/LocalStorageAccessHelper.h"
#include "server/ServerHandler.h"
#include "server/SessionTokens.h"

#include "model/DataSetXml.h"
#include "model/StatusCodes.h"
#include "storage/LocalStorage.h"

#include <QDebug>
#include <QTemporaryFile>

#include <utility>

namespace {
// From this many records on, a read's reply runs to megabytes in the making.
constexpr qsizetype kLargeReadRecords = 2000;

// The owner of a default read or of an uploaded device list.
QString ownerOfPath(const RequestMapper::Decoded &decoded, bool publicBased)
{
    return publicBased ? QString::fromLatin1(LocalStorage::kPrivateUserName)
                       : decoded.credentials.userName;
}

bool isLiveSession(const RequestMapper::Decoded &decoded)
{
    if (decoded.token == systemToken())
        return true;
    DataDiffHandler *diffHandler = serverDiffHandler();
    return diffHandler
           && diffHandler->getDiffDataCount(decoded.credentials.userName, decoded.token) != -1;
}
}

bool AccessDataEndpoint::tokenFitsPath(const QString &token, bool publicBased)
{
    return token == systemToken() || isPublicOrSystemToken(token) == publicBased;
}

void AccessDataEndpoint::service(const RequestMapper::Decoded &decoded, const HttpRequest &request,
                                 HttpResponse &response, qint64 maxBodySize)
{
    const bool publicBased = decoded.pathIndex == RequestMapper::e_AccessData;
    if (!tokenFitsPath(decoded.token, publicBased) || !isLiveSession(decoded)) {
        RequestMapper::setResponseStatus(response, 401);
        return;
    }
    switch (decoded.method) {
    case RequestMapper::e_GET:
        _get(decoded, request, publicBased, response);
        break;
    case RequestMapper::e_POST:
        _post(decoded, request, publicBased, response, maxBodySize);
        break;
    default:
        RequestMapper::setResponseStatus(response, 501);
        break;
    }
}

void AccessDataEndpoint::_get(const RequestMapper::Decoded &decoded, const HttpRequest &request,
                              bool publicBased, HttpResponse &response)
{
    DataGetRequest read {-1, QString()};
    DataFilter filter;
    if (RequestMapper::parseGetParameters(decoded.pathIndex, request, &read, &filter)) {
        if (read.opt == DataGet::R)
            return;  // nothing to read: 200, empty
        if (read.opt != DataGet::RALL) {
            RequestMapper::setResponseStatus(response, 501);
            return;
        }
        if (read.argument.isEmpty())
            read.argument = ownerOfPath(decoded, publicBased);
    } else {
        qDebug() << "parseGetParameters empty";
        read = {DataGet::RALL, ownerOfPath(decoded, publicBased)};
        filter = DataFilter();
    }
    // A full read may run to megabytes: only a few are built at a time.
    LargeReplyGate::Permit permit(LargeReplyGate::instance());
    // The helper keeps the reader's group visibility; the filter only narrows it.
    LocalStorageAccessHelper helper;
    DataObjList records;
    const int status = helper.AuthAndRead(decoded.credentials, read, publicBased, &records,
                                          &filter, decoded.token, true);
    if (status != StorageStatus::Success) {
        DataPathReply::storageStatus(response, status);
        return;
    }
    if (records.size() < kLargeReadRecords)
        permit.releaseSmall();
    DataPathReply::records(response, std::move(records), decoded.acceptedEncodings,
                           "AccessData read: dataObjListToDataObjXML error");
}

void AccessDataEndpoint::_post(const RequestMapper::Decoded &decoded, const HttpRequest &request,
                               bool publicBased, HttpResponse &response, qint64 maxBodySize)
{
    LocalStorageAccessHelper helper;
    int lookup = StorageStatus::Success;
    if (!helper.isAccessAllowed(decoded.credentials, false, &lookup)) {
        DataPathReply::storageStatus(response, lookup != StorageStatus::Success
                                                   ? lookup
                                                   : StorageStatus::Forbidden);
        return;
    }
    if (decoded.contentKind != RequestMapper::e_octetStream
        && decoded.contentKind != RequestMapper::e_multipart) {
        RequestMapper::setResponseStatus(response, 415);
        return;
    }
    DataSetItemList items;
    const int parseStatus =
        _itemsOfRequest(decoded, request, ownerOfPath(decoded, publicBased), maxBodySize, items);
    if (parseStatus != 0) {
        RequestMapper::setResponseStatus(response, parseStatus);
        return;
    }
    QByteArray body;
    const int status = RequestMapper::localAuthAndWrite(decoded.credentials, items, publicBased,
                                                        &body, decoded.token, true);
    if (status != StorageStatus::Success) {
        DataPathReply::storageStatus(response, status);
        return;
    }
    RequestMapper::writeResponseData(response, body, RequestMapper::e_xml, decoded.acceptedEncodings);
}

int AccessDataEndpoint::_itemsOfRequest(const RequestMapper::Decoded &decoded,
                                        const HttpRequest &request, const QString &owner,
                                        qint64 maxBodySize, DataSetItemList &items)
{
    if (decoded.contentKind == RequestMapper::e_multipart)
        return _itemsOfUpload(request, owner, items);
    QByteArray body;
    const int readStatus = RequestMapper::readRequestData(request, maxBodySize, body);
    if (readStatus != StorageStatus::Success)
        return errorCodeToStatus(readStatus);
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
    if (!upload)
        return 500;
    qDebug() << "RequestMapper::service uploaded tmp file location = " << upload->fileName();
    if (!upload->seek(0))
        return 500;
    // The listener bounds uploads by maxMultiPartSize; the file is taken as stored.
    return DataPathReply::itemsOfBody(upload->readAll(), &owner, items);
}
