#pragma once

#include "app/login/LoginHandler.h"

#include <QString>

#include <memory>

class DBLoginHandler;
class LoginInfoHandler;
class SimpleLdapLoginHandler;

// The login handler the management program holds. In local mode it passes
// the login to the database handler. In service mode it first fetches the
// service's login information; when the service announces a directory, the
// name and password are checked there and the directory account then logs
// into the database under its objectGUID (with the directory-user
// password), else the name and password log in directly. Main thread only.
class BackendLoginHandler : public LoginHandler
{
public:
    // The process-wide handler, made on first use and never freed; making
    // it makes the directory and database handlers.
    static BackendLoginHandler *instance();

    // Ignored for an invalid URL. Service mode when the URL names a host
    // and a port other than 0.
    void setHost(const QUrl &url) override;
    // Answers once: 0 on success; -1 with "Fail" when the login information
    // cannot be had; -14 at once while another login runs; otherwise the
    // database login's answer (-8: refused).
    void login(const QString &user, const QString &password, const LoginCallback &callback) override;
    QSharedPointer<ConnectionTester> connectionTester() override;
    QSharedPointer<PowerUserHandler> powerUserHandler() override;
    // Null while no login information is held (always in local mode).
    QSharedPointer<LoginInfo> loginInfo() override;
    // Null before a successful login: the typed name, the database user and
    // password, and from the database login the profile and session token.
    QSharedPointer<LoginUserInfo> userInfo() override;
    int status() const override;

    // The domain of a base DN: its "dc=" values, blanks removed, joined by
    // "."; in lower case for the directory login name, as stored for the
    // login information.
    static QString loginDomain(const QString &baseDn);
    static QString infoDomain(const QString &baseDn);
    // The name the directory is asked to bind: a DN (holding "=") or a
    // name with "@" as typed, any other name with "@" and the domain.
    static QString directoryBindName(const QString &name, const QString &baseDn);

private:
    BackendLoginHandler();
    ~BackendLoginHandler() override;

    void _continueLogin();
    void _loginToDatabase();
    void _forgetCredentials();
    void _answer(const LoginResult &result);

    void loginInfoWrapCallback(int status);
    void ldapLoginWrapCallback(const LoginResult *result);
    void dbLoginWrapCallback(const LoginResult *result);

    bool m_serviceMode = false;
    std::unique_ptr<LoginInfoHandler> m_infoHandle;
    SimpleLdapLoginHandler *m_directory;
    DBLoginHandler *m_database;
    QSharedPointer<ConnectionTester> m_tester;
    QString m_typedName;
    QString m_dbUserName;
    QString m_dbPassword;
    LoginCallback m_callback;
    int m_status = 0;
    QUrl m_host;
    bool m_loginRunning = false;
};
