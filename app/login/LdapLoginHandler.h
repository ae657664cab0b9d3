#pragma once

#include "app/login/LdapQuery.h"
#include "app/login/LoginHandler.h"

#include <QString>

// Checks a name and password against an LDAP directory: each login runs one
// directory session (connect, bind, the configured searches, unbind) on a
// worker thread of its own and answers from the event loop. The directory
// settings, the login in progress and the last status are one process-wide
// record shared by every handler object. Main thread only.
class LdapLoginHandler : public LoginHandler
{
public:
    LdapLoginHandler();
    ~LdapLoginHandler() override;

    // The directory host from the URL's text with any "ldap://" and
    // "ldaps://" removed; the port is not taken from the URL. Ignored for an
    // invalid URL.
    void setHost(const QUrl &url) override;
    void setParam(const QString &url, int port, const QString &base, const LdapQueryList &queries);
    // Answers 0 when every query ran, -1 when the directory refused or could
    // not be reached, -14 at once while another login runs (that login keeps
    // its own caller).
    void login(const QString &user, const QString &password, const LoginCallback &callback) override;
    QSharedPointer<LoginUserInfo> userInfo() override;
    // The raw result code of the last finished session.
    int status() const override;

protected:
    // Receives the worker's result: its message, its code (0, an LDAP result
    // code or -1) and the attribute-values list.
    virtual void wrapCallback(const LoginResult *result);
    // Stores the code, forgets the credentials after a failure and answers
    // the kept caller with `status`.
    void finishLogin(const LoginResult &result, int status);
    // The answer for a session's code: 0, -2 for an ambiguous account, else -1.
    static int answerStatus(int code);

private:
    void _startWorker(const LoginCallback &callback, const QString &user, const QString &password);
    static void onWorkerResult(void *self, const LoginResult *result);
};
