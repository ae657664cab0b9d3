#pragma once

#include "app/login/LoginCallback.h"
#include "app/login/LoginResult.h"
#include "app/login/LoginUserInfo.h"
#include "model/StatusCodes.h"

#include <QSharedPointer>
#include <QString>
#include <QUrl>

// The server's login information; the backend login handler fills it.
struct LoginInfo;

// The common interface of the management program's login handlers. Every
// asynchronous operation answers exactly once through its LoginCallback
// unless the handler documents that it ignores the call.
//
// Status values of this family: 0 success; -1 a failure without a storage
// status (also a failed directory login); -2 a directory user without
// objectGUID; -7 the connection tester's status before any reply; -8
// credentials refused; -11 no power user found; -14 the handler is busy;
// any other value is a storage status passed through unchanged.
class LoginHandler
{
public:
    class ConnectionTester;
    class PowerUserHandler;

    virtual ~LoginHandler();

    // The service address (host and port); an empty host selects the local
    // database where the handler supports it.
    virtual void setHost(const QUrl &url) = 0;
    virtual void login(const QString &user, const QString &password,
                       const LoginCallback &callback) = 0;
    virtual QSharedPointer<ConnectionTester> connectionTester();
    virtual QSharedPointer<PowerUserHandler> powerUserHandler();
    virtual QSharedPointer<LoginInfo> loginInfo();
    // Null while nobody is logged in.
    virtual QSharedPointer<LoginUserInfo> userInfo() = 0;
    // The status the handler recorded last; -1 when it has no state.
    virtual int status() const = 0;
};

// Tests whether the database service answers.
class LoginHandler::ConnectionTester
{
public:
    static constexpr int kNoResult = StorageStatus::NoStatus;

    virtual ~ConnectionTester();
    // Sends one test; the callback gets 0 or the negative storage status,
    // or StorageStatus::Busy at once while a test is under way (whose answer then goes to
    // this callback).
    virtual void start(const LoginCallback &callback) = 0;
    // A reply still under way reaches nobody.
    virtual void stop() = 0;
    // Back to kNoResult.
    virtual void reset() = 0;
    virtual bool hasResult() const = 0;
    virtual int status() const = 0;
};

// The power-user operations the login dialog needs before anybody can log
// in. They run as the built-in private user.
class LoginHandler::PowerUserHandler
{
public:
    virtual ~PowerUserHandler();
    // Answers 0 with six texts per power user found (user_name, credential,
    // profile, last_login, login_info, user_class), or -11 when none exists.
    virtual void retrievePowerUser(const LoginCallback &callback) = 0;
    virtual void createPowerUser(const QString &name, const QString &password,
                                 const LoginCallback &callback) = 0;
    virtual void resetPowerUserPw(const QString &password, const LoginCallback &callback) = 0;
    // The session token of the last private-user login; empty before one.
    virtual QString privateUserToken() = 0;
};
