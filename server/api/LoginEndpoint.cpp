#include "server/api/LoginEndpoint.h"

#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "server/CallerRights.h"
#include "server/LocalStorageAccessHelper.h"
#include "server/SessionTokens.h"
#include "server/api/DataPathReply.h"
#include "server/api/EndpointContext.h"
#include "server/api/LoginThrottle.h"
#include "server/api/RequestCodec.h"
#include "server/api/RequestLog.h"
#include "server/tracking/DataDiffHandler.h"

#include "common/ConfigHandler.h"
#include "common/SystemSettings.h"
#include "model/DataSetXml.h"
#include "model/StatusCodes.h"
#include "model/UserProfileParam.h"
#include "storage/Credential.h"
#include "storage/CredentialCompare.h"
#include "storage/LocalStorage.h"

#include <QDateTime>
#include <QDebug>

namespace {
bool isDirectoryGroup(const UserData &user)
{
    return user.value(UserData::e_login_info) == UserDataKey::userClassName(2);
}

// A directory user or directory group: stored with the directory password,
// so it may log in only while directory logins are on.
bool isDirectoryAccount(const UserData &user)
{
    return isDirectoryGroup(user)
           || user.value(UserData::e_login_info) == UserDataKey::userClassName(1);
}

QString storedCredentialOf(const UserCredentialPair &credentials, const DataObj &user)
{
    if (isCredentialForm(credentials.credential))
        return credentials.credential;
    return makeCredential(credentials.userName, credentials.credential,
                          user.value(UserData::e_user_class));
}

// 401 is a wrong password (or an account that may not log in now); other
// failures say nothing about the password.
LoginThrottle::Outcome outcomeOf(int status)
{
    if (status == 401)
        return LoginThrottle::Outcome::Failed;
    return status == 200 ? LoginThrottle::Outcome::Succeeded : LoginThrottle::Outcome::Unchecked;
}

bool directoryLoginEnabled()
{
    return ConfigHandler::instance()->value(ConfigHandlerKey::EnableAdCert) == QLatin1String("True");
}
}

void LoginEndpoint::service(const EndpointContext &context, const HttpRequest &request,
                            HttpResponse &response)
{
    const DecodedRequest &decoded = context.request;
    if (decoded.method == DecodedRequest::e_DELETE) {
        _logout(context, response);
        return;
    }
    if (decoded.method != DecodedRequest::e_POST
        || decoded.contentKind != DecodedRequest::e_octetStream) {
        RequestCodec::setResponseStatus(response, 501);
        return;
    }
    // The body is a GUID list, not a data set: taken as received.
    _login(context, request.body(), response);
    if (context.loginThrottle)
        context.loginThrottle->settle(&request, decoded.credentials.userName,
                                      request.peerAddress(), outcomeOf(response.status()),
                                      LoginThrottle::Clock::now());
}

QString LoginEndpoint::tokenFor(const UserCredentialPair &credentials, const pDataObj &user)
{
    // Decided by the credential the login was authenticated with, which
    // follows the configured password, never by comparing with the ini
    // again: a copy may replace it in between. A stored credential given
    // in place of the password gets no system session.
    const QString privateUser = QString::fromLatin1(LocalStorage::kPrivateUserName);
    if (credentials.userName == privateUser && user->value(UserData::e_user_name) == privateUser
        && !isCredentialForm(credentials.credential))
        return systemToken();
    if (CallerRights::isPowerUserRecord(user))
        return makePrivilegedToken();
    const UserProfileParam profile(user->value(UserData::e_profile));
    const QString policy = profile.value(UserProfileParam::e_DataAccessPolicy);
    return makeSessionId(policy.isEmpty() || policy == QLatin1String("Pub"));
}

void LoginEndpoint::_login(const EndpointContext &context, const QByteArray &body,
                           HttpResponse &response)
{
    const DecodedRequest &decoded = context.request;
    LocalStorageAccessHelper helper;
    helper.setWriteLockWait(kLoginWriteWaitMs);
    // The login time is the service's own record, not data a client sent:
    // it need not wait for the disk (it survives the process being killed).
    helper.setUnflushedCommits(true);
    UserCredentialPair credentials = decoded.credentials;
    const bool directoryLogin = directoryLoginEnabled();
    // With directory logins off a GUID list means nothing: the caller logs
    // in with its own credentials.
    const bool guidListGiven = directoryLogin && !body.isEmpty() && body != "Empty";
    pDataObj login;
    if (guidListGiven) {
        const int status = _matchDirectoryGroup(helper, body, decoded.credentials, &login);
        if (status != 0) {
            RequestCodec::setResponseStatus(response, status);
            return;
        }
        if (login)
            credentials = {login->value(UserData::e_user_name),
                           SystemSettings::directoryUserPassword()};
    } else if (body == "Empty") {
        qCDebug(lcRequest) << "RequestMapper: User Login without group";
    }

    if (!login) {
        if (credentials.userName.isEmpty() || credentials.credential.isEmpty()
            || helper.AuthAndGetUserData(credentials, &login) != StorageStatus::Success || !login) {
            RequestCodec::setResponseStatus(response, 401);
            return;
        }
        const UserData &caller = *UserData::castDataObj(login);
        if (!directoryLogin && isDirectoryAccount(caller)) {
            qDebug() << "RequestMapper: directory account login refused, directory login is disabled";
            RequestCodec::setResponseStatus(response, 401);
            return;
        }
        if (guidListGiven && isDirectoryGroup(caller)) {
            qDebug() << "RequestMapper: User Login without group but matches the AD Group, drop it";
            RequestCodec::setResponseStatus(response, 401);
            return;
        }
        qCDebug(lcRequest) << "RequestMapper: User Login" << credentials.userName;
    }

    login->setValueAt(UserData::e_last_login,
                      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    login->setValueAt(UserData::e_credential, credentials.credential);
    const DataSetItemList items {{DataSet::e_write, login}};
    QList<int> results;
    // No policy check: a user without the write right still logs in.
    const int status = helper.AuthAndWrite(credentials, items, false, &results, QString(), false);
    if (status != StorageStatus::Success) {
        DataPathReply::storageStatus(response, status);
        return;
    }
    if (results.value(0, StorageStatus::NoStatus) < 0)
        qDebug() << "RequestMapper::service Quenta_v1_DataStorage_Login last_login write failed"
                 << credentials.userName << results.value(0, StorageStatus::NoStatus);

    // The reply carries the credential as the storage keeps it, never the
    // password that was sent; a group account's credential is not handed to
    // its members at all.
    login->setValueAt(UserData::e_credential, isDirectoryGroup(*UserData::castDataObj(login))
                                                  ? QString()
                                                  : storedCredentialOf(credentials, *login));

    const QString token = tokenFor(credentials, login);
    login->setValueAt(UserData::e_extension1, token);
    QByteArray xml;
    if (dataObjListToDataObjXML(items, &results, xml) != 0) {
        qDebug() << "RequestMapper::service Quenta_v1_DataStorage_Login dataObjListToDataObjXML error";
        RequestCodec::setResponseStatus(response, 500);
        return;
    }
    if (token != systemToken()) {
        DataDiffHandler *diffHandler = context.diffHandler;
        if (!diffHandler) {
            RequestCodec::setResponseStatus(response, 503);
            return;
        }
        diffHandler->resetDiffData(credentials.userName, token, kLoginBufferMs);
    }
    RequestCodec::writeResponseData(response, xml, DecodedRequest::e_xml,
                                    decoded.acceptedEncodings);
}

int LoginEndpoint::_matchDirectoryGroup(LocalStorageAccessHelper &helper, const QByteArray &body,
                                        const UserCredentialPair &caller, pDataObj *group)
{
    // Directory logins come with the shared directory-user password; anyone
    // else may not pick a group account by naming its GUID.
    const QString directoryPassword = SystemSettings::directoryUserPassword();
    if (directoryPassword.isEmpty() || !credentialsEqual(caller.credential, directoryPassword)) {
        qDebug() << "RequestMapper: directory group login without the directory password";
        return 0;
    }
    const QList<QByteArray> guids = body.split('&');
    for (const QByteArray &guid : guids)
        qCDebug(lcRequest) << "RequestMapper: user memberOf GUID" << guid;
    DataObjList users;
    if (helper.readAsPrivateUser(&users, nullptr) != StorageStatus::Success)
        return 500;
    for (const pDataObj &user : users) {
        const UserData *record = UserData::castDataObj(user);
        if (!record || !isDirectoryGroup(*record))
            continue;
        const QByteArray name = record->value(UserData::e_user_name).toUtf8();
        for (auto guid = guids.crbegin(); guid != guids.crend(); ++guid) {
            if (*guid == name) {
                qCDebug(lcRequest) << "RequestMapper: User Login Group, user memberOf GUID" << *guid
                                   << "matches in DB";
                *group = user;
                return 0;
            }
        }
    }
    return 0;
}

void LoginEndpoint::_logout(const EndpointContext &context, HttpResponse &response)
{
    DataDiffHandler *diffHandler = context.diffHandler;
    if (!diffHandler || !context.hasLiveSession()) {
        RequestCodec::setResponseStatus(response, 401);
        return;
    }
    diffHandler->removeDiffDataAndWait(context.request.credentials.userName, context.request.token);
}
