/*
 * Brings up the server on a throw-away environment and wraps its HTTPS client, so that tests can
 * write users straight into local storage, log them in, send requests carrying Basic credentials
 * and a session token, and decode the XML data sets that replies carry. start prepares the
 * ServerTestEnvironment, sets the directory-login switch, then starts the server handler and the
 * HTTP server; stop takes them down in the reverse order. The token used by send comes from a
 * Login returned by login. drainTracking acts as a barrier on the change tracking between a write
 * and the checks of its effects.
 */
#pragma once

#include "server/tracking/DataDiffHandler.h"
#include "server/ServerHandler.h"
#include "server/SessionTokens.h"

#include "common/SystemSettings.h"
#include "model/DataSetXml.h"
#include "model/GroupVisibleParam.h"
#include "model/UserData.h"
#include "model/UserProfileParam.h"
#include "storage/LocalStorage.h"

#include "ServerTestEnvironment.h"

#include <QSharedPointer>

// A running server on a throw-away database, with helpers that add users,
// log them in and read the data sets the data paths answer with.
class DataPathFixture
{
public:
    // The outcome of one login: token and user stay empty unless the reply was 200 and held
    // exactly one record.
    struct Login
    {
        long status = 0;
        QString token;
        pDataObj user;  // the record of the login reply
    };

    bool start(bool directoryLogin = false)
    {
        if (!m_server.prepare())
            return false;
        // Set only after prepare has pointed the config handler at the throw-away program folder,
        // so the switch lands in that config; when prepare fails, nothing else starts.
        ConfigHandler::instance()->setValue(ConfigHandlerKey::EnableAdCert,
                                            directoryLogin ? "True" : "False");
        initServerHandler();
        return startHttpServer();
    }

    // The reverse of start: the HTTP server stops before the handler that its requests reach is
    // shut down.
    void stop()
    {
        stopHttpServer();
        shutdownServerHandler();
    }

    ServerTestEnvironment &server() { return m_server; }

    static QString privateUser() { return QString::fromLatin1(LocalStorage::kPrivateUserName); }
    // The "name:password" form that login and send expect, built from the storage's private user
    // name and the password in the system settings.
    static QByteArray privateLogin()
    {
        return privateUser().toUtf8() + ":" + SystemSettings::privateUserPassword().toUtf8();
    }

    // A serialized user profile: a null policy leaves the access policy unset, and a non-empty DN
    // list is wrapped in a GroupVisibleParam stored as the profile's app data, e.g. profile("Pub",
    // dn) hides the group with that DN from its user.
    static QString profile(const QString &policy, const QString &hiddenGroupDNs = QString())
    {
        UserProfileParam profile;
        if (!policy.isNull())
            profile.setValue(UserProfileParam::e_DataAccessPolicy, policy);
        if (!hiddenGroupDNs.isEmpty()) {
            GroupVisibleParam visibility;
            visibility.setValue(GroupVisibleParam::e_GroupVisibleSetting, hiddenGroupDNs);
            profile.setValue(UserProfileParam::e_AppData, visibility.toString(true));
        }
        return profile.toString(true);
    }

    // Writes a user as the private user; the storage's result.
    static int addUser(const QString &name, const QString &password, int userClass,
                       const QString &profileText = QString(),
                       const QString &loginInfo = QStringLiteral("Local User"))
    {
        auto user = QSharedPointer<UserData>::create();
        user->setValue(UserData::e_user_name, name);
        user->setValue(UserData::e_credential, password);
        user->setValue(UserData::e_user_class, QString::number(userClass));
        user->setValue(UserData::e_profile, profileText);
        user->setValue(UserData::e_login_info, loginInfo);
        // Written through the storage's private action rather than over HTTP, so no login is
        // needed; callers take a negative result as a refusal.
        return LocalStorage::instance()->privateAction({DataSet::e_write, user});
    }

    static QSharedPointer<UserData> storedUser(const QString &name)
    {
        // Stays null unless readUser fills it, which lets a test check that a user was not stored.
        QSharedPointer<UserData> user;
        LocalStorage::instance()->readUser(name, user);
        return user;
    }

    Login login(const QByteArray &userAndPassword, const QByteArray &body = "Empty")
    {
        const auto reply = m_server.send("POST", "Login", userAndPassword,
                                         {"Content-Type: application/octet-stream"}, body);
        Login login;
        login.status = reply.status;
        DataSetItemList items;
        if (reply.status == 200 && dataObjXMLtoDataObjList(reply.body, items) == 0
            && items.size() == 1) {
            login.user = items.first().data;
            // The reply's one record is the user record, and its extension1 field carries the
            // session token used on every later request.
            login.token = login.user->value(UserData::e_extension1);
        }
        return login;
    }

    // A request with Basic credentials and the session token.
    HttpsTest::ClientReply send(const QByteArray &method, const QByteArray &pathAndQuery,
                                const QByteArray &userAndPassword, const QString &token,
                                QList<QByteArray> headers = {}, const QByteArray &body = {})
    {
        // The token header is added after the caller's headers; m_server.send then adds the Basic
        // header when credentials are given.
        headers.append("token: " + token.toLatin1());
        return m_server.send(method, pathAndQuery, userAndPassword, headers, body);
    }

    // Record list without the per-item operations; the parser's return value is dropped.
    static DataObjList records(const QByteArray &xml)
    {
        DataObjList records;
        dataObjXMLtoDataObjList(xml, records);
        return records;
    }

    // Keeps each item's operation and, when results is given, fills in the per-item result codes
    // of a reply.
    static DataSetItemList items(const QByteArray &xml, QList<int> *results = nullptr)
    {
        DataSetItemList items;
        dataObjXMLtoDataObjList(xml, items, results);
        return items;
    }

    // Serializes items into the data set XML that the AccessData path accepts as a POST body.
    static QByteArray dataSet(const DataSetItemList &items)
    {
        QByteArray xml;
        dataObjListToDataObjXML(items, nullptr, xml);
        return xml;
    }

    // Returns once the change tracking has applied every event sent before.
    static void drainTracking()
    {
        // A reset for a throw-away "barrier" session with a fresh id is handed to the diff
        // handler; its return serves as the barrier after the events queued before it.
        serverDiffHandler()->resetDiffData(QStringLiteral("barrier"), makeSessionId(true), 1000);
    }

private:
    ServerTestEnvironment m_server;
};
