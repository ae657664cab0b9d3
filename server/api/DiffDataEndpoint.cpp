/*
 * Serves the DiffData path. service sends GET to _get and POST to _action. _get checks the
 * session, works out through _readerVisibility what the reader may see, and turns the change
 * tracking's buffered changes into XML. _action resets the buffer or reports its count and dirty
 * state. Both take the user name and token from the decoded request. A null diffHandler leaves
 * only the system token live, and _get then writes an empty data set.
 */
#include "server/api/DiffDataEndpoint.h"

#include "http/HttpRequest.h"
#include "server/GroupVisibility.h"
#include "server/LocalStorageAccessHelper.h"
#include "server/PrivateUserCredentials.h"
#include "server/SessionTokens.h"
#include "server/api/DataPathReply.h"
#include "server/api/EndpointContext.h"
#include "server/api/RequestCodec.h"
#include "server/tracking/DataDiffHandler.h"

#include "model/DataSetXml.h"
#include "model/DiffStatusParam.h"
#include "model/StatusCodes.h"

#include <QDebug>

void DiffDataEndpoint::service(const EndpointContext &context, const HttpRequest &request,
                               HttpResponse &response)
{
    switch (context.request.method) {
    case DecodedRequest::e_GET:
        _get(context, response);
        break;
    case DecodedRequest::e_POST:
        _action(context, request.parameter("Action"), response);
        break;
    default:
        RequestCodec::setResponseStatus(response, 501);
        break;
    }
}

void DiffDataEndpoint::_get(const EndpointContext &context, HttpResponse &response)
{
    const DecodedRequest &decoded = context.request;
    if (!context.hasLiveSession()) {
        RequestCodec::setResponseStatus(response, 401);
        return;
    }
    GroupVisibility visibility;
    DataObjList sharedData;
    // Visibility is read before any change is taken out, so a failed read leaves the buffer
    // untouched.
    const int status = _readerVisibility(decoded.credentials.userName, visibility, sharedData);
    if (status != StorageStatus::Success) {
        // A session whose user is gone is no session.
        DataPathReply::storageStatus(
            response, status == StorageStatus::NotFound ? StorageStatus::Unauthorized : status);
        return;
    }
    QByteArray xml;
    // Changes the reader may not see are taken out with the others, unsent.
    const auto toXml = [&](const DataSetItemList &changes) {
        // The result is true only when the writer returns 0. visibleChanges filters the changes
        // against the reader's visibility and the shared data read above before they are written.
        return dataObjListToDataObjXML(visibility.visibleChanges(changes, sharedData), nullptr, xml)
               == 0;
    };
    // Without change tracking there are no buffered changes, so an empty list gives an empty data
    // set. This is reached only with the system token, the one session still live then.
    const bool written =
        context.diffHandler
            ? context.diffHandler->fetchDiffData(decoded.credentials.userName, decoded.token, toXml)
            : toXml(DataSetItemList());
    if (!written) {
        qDebug() << "RequestMapper::service Quenta_v1_DataStorage_DiffData dataObjListToDataObjXML "
                    "error";
        RequestCodec::setResponseStatus(response, 500);
        return;
    }
    RequestCodec::writeResponseData(response, xml, DecodedRequest::e_xml,
                                    decoded.acceptedEncodings);
}

void DiffDataEndpoint::_action(const EndpointContext &context, const QByteArray &action,
                               HttpResponse &response)
{
    const QString &user = context.request.credentials.userName;
    const QString &token = context.request.token;
    DataDiffHandler *diffHandler = context.diffHandler;
    if (action == "Reset") {
        if (!context.hasLiveSession() || !diffHandler) {
            RequestCodec::setResponseStatus(response, 401);
            return;
        }
        // The -1 lifetime, unlike the login's kLoginBufferMs, leaves the buffer its configured
        // one. Nothing is written to the response.
        diffHandler->resetDiffData(user, token, -1);
        return;
    }
    DiffStatusParam status;
    if (action == "GetCountAndKeep") {
        // A missing handler is treated like a session without a change buffer and gets the same
        // 401.
        const int count =
            diffHandler ? diffHandler->getDiffDataCount(user, token) : DataDiffHandler::kNoSession;
        if (count < 0) {
            RequestCodec::setResponseStatus(response, 401);
            return;
        }
        status.setValue(DiffStatusParam::e_Count, QString::number(count));
    } else if (action == "GetStatusAndKeep") {
        bool dirty = false;
        int count = 0;
        // A non-zero status from getDirtyState is taken as no change buffer, the same 401 as a
        // missing handler.
        if (!diffHandler || diffHandler->getDirtyState(user, token, dirty, count) != 0) {
            RequestCodec::setResponseStatus(response, 401);
            return;
        }
        status.setValue(DiffStatusParam::e_Dirty,
                        dirty ? QStringLiteral("True") : QStringLiteral("False"));
        status.setValue(DiffStatusParam::e_Count, QString::number(count));
    } else {
        RequestCodec::setResponseStatus(response, 501);
        return;
    }
    // toString(false) renders the parameter text, sent as octet-stream rather than XML.
    RequestCodec::writeResponseData(response, status.toString(false).toUtf8(),
                                    DecodedRequest::e_octetStream,
                                    context.request.acceptedEncodings);
}

int DiffDataEndpoint::_readerVisibility(const QString &userName, GroupVisibility &visibility,
                                        DataObjList &sharedData)
{
    LocalStorageAccessHelper helper;
    pDataObj user;
    const int status = helper.readUserAsPrivateUser(userName, &user);
    if (status != StorageStatus::Success)
        return status;
    // A record that is not UserData is Failed, not NotFound, so _get answers with that status
    // instead of mapping it to 401.
    const UserData *reader = UserData::castDataObj(user);
    if (!reader)
        return StorageStatus::Failed;
    visibility = GroupVisibility::ofReader(*reader);
    // With no hidden groups the shared data is not needed, so the read of all data is skipped and
    // sharedData stays empty.
    if (!visibility.hidesAny())
        return StorageStatus::Success;
    // Reads all stored data with the private-user credentials and the system token, for visibility
    // to be judged against. Its status is returned unchanged.
    return helper.AuthAndRead(PrivateUserCredentials(), DataGetRequest {DataGet::RALL, QString()},
                              true, &sharedData, nullptr, systemToken(), true);
}
