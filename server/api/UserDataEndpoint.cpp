/*
 * Serves the UserData path. service refuses a caller without a live session with 401, then sends
 * GET to the reads, POST to the writes and any other method to 501. A GET reads one user (RU, the
 * caller's own record by default) or, with the system token and privileged credentials, every user
 * (RUALL, with an optional filter). A POST takes an octet-stream body and parses it into items. A
 * body whose batch descriptor marks a delete removes the named users; any other body goes to the
 * storage write. Replies are built by DataPathReply, and single reads and writes blank credential
 * fields the caller may not see.
 */
#include "server/api/UserDataEndpoint.h"

#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "server/CallerRights.h"
#include "server/LocalStorageAccessHelper.h"
#include "server/SessionTokens.h"
#include "server/api/DataPathReply.h"
#include "server/api/EndpointContext.h"
#include "server/api/RequestCodec.h"
#include "server/api/RequestLog.h"

#include "model/BatchDescriptorData.h"
#include "model/BatchRelationCheck.h"
#include "model/StatusCodes.h"

#include <QDebug>

#include <utility>

namespace {
// The first batch descriptor among the items; -1 when there is none.
int batchDescriptorIndex(const DataSetItemList &items)
{
    // Only the first descriptor is found, so only its size check and its opt decide how the whole
    // body is handled.
    for (int index = 0; index < items.size(); ++index) {
        if (BatchDescriptorData::castDataObj(items.at(index).data))
            return index;
    }
    return -1;
}

// Passes only when the descriptor's size field parses as an integer and equals the number of items
// that markRelatedItems flags for this descriptor. For example, size 3 with three flagged items
// passes, and a size that is not a number always fails.
bool batchSizeMatches(const DataSetItemList &items, const DataSetItem &descriptor)
{
    BatchRelationCheck check(descriptor.opt, descriptor.data);
    const QList<bool> marks = markRelatedItems(check, items);
    bool isNumber = false;
    const int size = descriptor.data->value(BatchDescriptorData::e_size).toInt(&isNumber);
    return isNumber && int(marks.count(true)) == size;
}
}

void UserDataEndpoint::service(const EndpointContext &context, const HttpRequest &request,
                               HttpResponse &response)
{
    const DecodedRequest &decoded = context.request;
    // The session test comes before the method dispatch, so an unsupported method without a live
    // session gets 401, not 501.
    if (!context.hasLiveSession()) {
        RequestCodec::setResponseStatus(response, 401);
        return;
    }
    switch (decoded.method) {
    case DecodedRequest::e_GET:
        _get(decoded, request, response);
        break;
    case DecodedRequest::e_POST:
        _post(decoded, request, response, context.maxBodySize);
        break;
    default:
        RequestCodec::setResponseStatus(response, 501);
        break;
    }
}

void UserDataEndpoint::_get(const DecodedRequest &decoded, const HttpRequest &request,
                            HttpResponse &response)
{
    // If parsing succeeds but leaves opt at -1, the switch below answers 501.
    DataGetRequest read {-1, QString()};
    DataFilter filter;
    if (!RequestCodec::parseGetParameters(DecodedRequest::e_UserData, request, &read, &filter)) {
        qCDebug(lcRequest) << "parseGetParameters empty";
        // A query without parameters reads the caller's own record, as an RU read with the
        // caller's user name.
        _readOne(decoded, {DataGet::RU, decoded.credentials.userName}, response);
        return;
    }
    switch (read.opt) {
    case DataGet::RU:
        // An RU read that names no user reads the caller.
        if (read.argument.isEmpty())
            read.argument = decoded.credentials.userName;
        _readOne(decoded, read, response);  // a filter does not apply to one user
        break;
    case DataGet::RUALL:
        _readAll(decoded, filter, response);
        break;
    default:
        RequestCodec::setResponseStatus(response, 501);
        break;
    }
}

void UserDataEndpoint::_readOne(const DecodedRequest &decoded, const DataGetRequest &read,
                                HttpResponse &response)
{
    LocalStorageAccessHelper helper;
    DataObjList records;
    // A failed read and an empty result both answer 404.
    if (helper.AuthAndRead(decoded.credentials, read, false, &records, nullptr, decoded.token, true)
            != StorageStatus::Success
        || records.isEmpty()) {
        RequestCodec::setResponseStatus(response, 404);
        return;
    }
    // Blanks credential fields before the records are serialized, so they never reach the reply
    // body.
    if (!CallerRights::seesCredentials(helper, decoded.credentials, decoded.token))
        CallerRights::blankCredentials(records);
    DataPathReply::records(response, std::move(records), decoded.acceptedEncodings,
                           "UserData read: dataObjListToDataObjXML error");
}

void UserDataEndpoint::_readAll(const DecodedRequest &decoded, const DataFilter &filter,
                                HttpResponse &response)
{
    // Reading every user needs the system token (403 otherwise) and then privileged credentials. A
    // refused privilege check goes out as its storage status, not as 403.
    if (!isSystemToken(decoded.token)) {
        RequestCodec::setResponseStatus(response, 403);
        return;
    }
    LocalStorageAccessHelper helper;
    int status = CallerRights::requirePrivileged(helper, decoded.credentials);
    DataObjList users;
    if (status == StorageStatus::Success)
        status = helper.readAsPrivateUser(&users, filter.isEmpty() ? nullptr : &filter);
    if (status != StorageStatus::Success) {
        DataPathReply::storageStatus(response, status);
        return;
    }
    if (users.isEmpty()) {
        RequestCodec::setResponseStatus(response, 404);
        return;
    }
    DataPathReply::records(response, std::move(users), decoded.acceptedEncodings,
                           "_manageReadUsers dataObjListToDataObjXML error");
}

void UserDataEndpoint::_post(const DecodedRequest &decoded, const HttpRequest &request,
                             HttpResponse &response, qint64 maxBodySize)
{
    // Only octet-stream bodies are parsed; anything else gets 415 before the body is read.
    if (decoded.contentKind != DecodedRequest::e_octetStream) {
        RequestCodec::setResponseStatus(response, 415);
        return;
    }
    QByteArray body;
    const int readStatus = RequestCodec::readRequestData(request, maxBodySize, body);
    if (readStatus != StorageStatus::Success || body.isEmpty()) {
        // An empty body read with Success is sent as Failed, so no success status goes out for a
        // missing body.
        DataPathReply::storageStatus(response, readStatus == StorageStatus::Success
                                                   ? StorageStatus::Failed
                                                   : readStatus);
        return;
    }
    DataSetItemList items;
    const int parseStatus = DataPathReply::itemsOfBody(body, nullptr, items);
    if (parseStatus != 0) {
        // A non-zero parse result is used directly as the HTTP status.
        RequestCodec::setResponseStatus(response, parseStatus);
        return;
    }
    if (items.isEmpty()) {
        qDebug() << "RequestMapper::service you can not update empty user";
        RequestCodec::setResponseStatus(response, 500);
        return;
    }
    const int descriptor = batchDescriptorIndex(items);
    // A descriptor whose size disagrees with its related items rejects the whole body before any
    // write or delete.
    if (descriptor >= 0 && !batchSizeMatches(items, items.at(descriptor))) {
        DataPathReply::storageStatus(response, StorageStatus::Failed);
        return;
    }
    // Only a descriptor with e_delete leads to deletion. A body without a descriptor, or with any
    // other opt, goes to the write.
    if (descriptor >= 0 && items.at(descriptor).opt == DataSet::e_delete)
        _deleteUsers(decoded, items, response);
    else
        _writeUsers(decoded, items, response);
}

void UserDataEndpoint::_deleteUsers(const DecodedRequest &decoded, const DataSetItemList &items,
                                    HttpResponse &response)
{
    // Deletion has the same gate as reading every user: the system token first, then privileged
    // credentials.
    if (!isSystemToken(decoded.token)) {
        RequestCodec::setResponseStatus(response, 403);
        return;
    }
    LocalStorageAccessHelper helper;
    const int allowed = CallerRights::requirePrivileged(helper, decoded.credentials);
    if (allowed != StorageStatus::Success) {
        DataPathReply::storageStatus(response, allowed);
        return;
    }
    QStringList names;
    // User names are collected in item order, which the result loop below relies on.
    for (const DataSetItem &item : items) {
        if (const UserData *user = UserData::castDataObj(item.data))
            names.append(user->value(UserData::e_user_name));
    }
    QList<int> deleted;
    const int status = helper.DeleteUserAndAllData(names, &deleted);
    if (status != StorageStatus::Success) {
        DataPathReply::storageStatus(response, status);
        return;
    }
    // One result per item: descriptors 0, each user its own status, any
    // other record left out of the batch.
    QList<int> results;
    // next walks the deleted statuses in the same order the names were collected, so the nth user
    // item gets the nth status, and a missing entry becomes NoStatus. For example, items
    // [descriptor, userA, other, userB] with deleted [s1] give [Success, s1, LeftOutOfBatch,
    // NoStatus].
    int next = 0;
    for (const DataSetItem &item : items) {
        if (BatchDescriptorData::castDataObj(item.data))
            results.append(StorageStatus::Success);
        else if (UserData::castDataObj(item.data))
            results.append(deleted.value(next++, StorageStatus::NoStatus));
        else
            results.append(StorageStatus::LeftOutOfBatch);
    }
    DataPathReply::items(response, items, &results, decoded.acceptedEncodings,
                         "_manageDeleteUsers dataObjListToDataObjXML error");
}

void UserDataEndpoint::_writeUsers(const DecodedRequest &decoded, const DataSetItemList &items,
                                   HttpResponse &response)
{
    LocalStorageAccessHelper helper;
    QList<int> results;
    // On Success, results holds the per-item statuses that the reply echoes. Any other status
    // answers as that storage status, with no items.
    const int status =
        helper.AuthAndWrite(decoded.credentials, items, false, &results, decoded.token, true);
    if (status != StorageStatus::Success) {
        DataPathReply::storageStatus(response, status);
        return;
    }
    // The echoed items have their credential fields blanked when the caller may not see them, as
    // in _readOne.
    if (!CallerRights::seesCredentials(helper, decoded.credentials, decoded.token))
        CallerRights::blankCredentials(items);
    DataPathReply::items(response, items, &results, decoded.acceptedEncodings,
                         "UserData write: dataObjListToDataObjXML error");
}
