#pragma once

#include "app/login/LoginHandler.h"
#include "model/DataGetRequest.h"
#include "model/DataObj.h"
#include "model/DataSetItem.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class DataStorageAccess;
class _DBConnTesterWrapper;
class _PowerUserHandlerWrapper;

// Logs in against the data storage itself: the local database while no
// service host is set (local mode), the database service once one is
// (service mode; the kind is fixed by the first storage operation). Besides
// the login it finds, creates and resets the power user, as the built-in
// private user. Main thread only; with the local database every answer is
// given before the call that started the step returns.
class DBLoginHandler : public LoginHandler
{
public:
    static DBLoginHandler *instance();

    // Ignored for an invalid URL. A step under way is dropped without an
    // answer (its late reply is discarded).
    void setHost(const QUrl &url) override;
    // Answers -14 while another step runs. With the service, a login first
    // logs the private user in again when the ini's private password is not
    // the one of the private session held (or none is held): the pages of
    // the main window read as the private user with that password.
    void login(const QString &user, const QString &password, const LoginCallback &callback) override;
    // Handed to the storage's authentication with every login: the group
    // GUIDs of a directory check that succeeded in the same attempt.
    void setLoginArguments(const QStringList &arguments);
    QSharedPointer<ConnectionTester> connectionTester() override;
    QSharedPointer<PowerUserHandler> powerUserHandler() override;
    QSharedPointer<LoginUserInfo> userInfo() override;
    int status() const override;

    // The power-user steps, reached through powerUserHandler().
    void retrievePowerUser(const LoginCallback &callback);
    void createPowerUser(const QString &name, const QString &password, const LoginCallback &callback);
    void resetPowerUserPw(const QString &password, const LoginCallback &callback);
    void requirePrivateLogin();
    QString privateUserToken() const;

private:
    enum Step {
        Idle = 0,
        Login = 1,
        Creation = 2,
        Search = 3,
        Reset = 4,
        // The search for an existing power user that precedes a creation.
        CreationCheck = 5,
    };

    DBLoginHandler();
    ~DBLoginHandler() override;

    void _prepareAccess();
    void _retireBusyAccess();
    // Answers -14 and returns true while a step runs.
    bool _refuseWhileBusy(const LoginCallback &callback);
    // Starts the private user's login with `step` waiting for it when the
    // step needs it; true when it did.
    bool _privateLoginFirst(Step step, const LoginCallback &callback);
    // The ini's private password differs from the held session's.
    bool _privatePasswordChanged() const;
    // The last reply was the service's 429: logins from here are held back.
    bool _lastReplyThrottled() const;
    void _start(Step step, const LoginCallback &callback);
    void _answer(const QString &message, int status, const QStringList *values = nullptr,
                 bool privateUserRefused = false);
    void _loginFinished();
    void _searchFinished(int status);
    void _sendDeferredLogin();
    void _creationChecked(int status);
    int _queuePowerUserSearch();

    void onAccessResult(const DataGetRequest &request, int status);
    void onAccessWriteFinished(const DataSetItemList &items, const QList<int> &results);
    void loginWrapCallback(int status, const pDataObj &record);

    LoginCallback m_callback;
    QString m_user;
    QString m_password;
    QStringList m_loginArguments;
    std::unique_ptr<DataStorageAccess> m_access;
    QString m_host;
    int m_port = 0;
    int m_status = 0;
    QSharedPointer<_DBConnTesterWrapper> m_tester;
    QSharedPointer<_PowerUserHandlerWrapper> m_powerUserHandler;
    Step m_step = Idle;
    // The power-user step that waits for the private user's login.
    Step m_pending = Idle;
    QString m_pendingName;
    QString m_pendingPassword;
    bool m_privateLoginRequired = false;
    // The power users the last search found.
    QList<pDataObj> m_powerUsers;
    pDataObj m_lastUserRecord;
    QString m_privateUserToken;
    // The password the private session held was logged in with (none
    // before one), and the one of the private login under way.
    std::optional<QString> m_privatePassword;
    // A login waits to be sent once the private user's login was answered.
    bool m_loginDeferred = false;
    QString m_privatePasswordSent;
};
