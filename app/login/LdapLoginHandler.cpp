/*
 * Handles directory logins. All settings and the running login live in one function-local static
 * record, so every handler object shares the host, port, base, queries, credentials and caller.
 * login() refuses while a worker exists; otherwise it starts one, whose result passes through
 * onWorkerResult and wrapCallback to finishLogin. The worker pointer is a QPointer, so it also
 * reads null once the worker has deleted itself.
 */
#include "app/login/LdapLoginHandler.h"

#include "app/login/LdapWorker.h"
#include "common/CallbackPair.h"
#include "model/StatusCodes.h"

#include <QPointer>

namespace {
// The state every directory handler object shares.
struct LdapHandlerState
{
    QPointer<LdapWorker> worker;
    // The handler object the worker answers to.
    const LdapLoginHandler *owner = nullptr;
    QString url;
    QString base;
    int port = 0;
    int status = 0;
    LdapQueryList queries;
    QString user;
    QString password;
    LoginCallback callback;
};

LdapHandlerState &state()
{
    static LdapHandlerState shared;
    return shared;
}

QString withoutScheme(QString url)
{
    return url.remove(QStringLiteral("ldap://")).remove(QStringLiteral("ldaps://"));
}
}

LdapLoginHandler::LdapLoginHandler() = default;

// A session still under way must not answer into a handler that is gone;
// nobody answers its caller then.
LdapLoginHandler::~LdapLoginHandler()
{
    LdapHandlerState &s = state();
    // Only the handler that started the running session detaches it; the worker still runs, but
    // its result reaches nobody.
    if (!s.worker || s.owner != this)
        return;
    s.worker->dropCallback();
    s.owner = nullptr;
    s.callback = {};
}

void LdapLoginHandler::setHost(const QUrl &url)
{
    if (url.isValid())
        state().url = withoutScheme(url.toString());
}

void LdapLoginHandler::setParam(const QString &url, int port, const QString &base, const LdapQueryList &queries)
{
    LdapHandlerState &s = state();
    s.url = withoutScheme(url);
    s.port = port;
    s.base = base;
    s.queries = queries;
}

void LdapLoginHandler::login(const QString &user, const QString &password, const LoginCallback &callback)
{
    LdapHandlerState &s = state();
    // The busy answer goes to the new caller only; the stored caller of the running login is
    // untouched.
    if (s.worker) {
        LoginResult busy;
        busy.status = StorageStatus::Busy;
        callback(busy);
        return;
    }
    s.callback = callback;
    s.user = user;
    s.password = password;
    _startWorker({&LdapLoginHandler::onWorkerResult, this}, user, password);
}

void LdapLoginHandler::_startWorker(const LoginCallback &callback, const QString &user, const QString &password)
{
    LdapHandlerState &s = state();
    auto *worker = new LdapWorker;
    // A refused host or option ends the login at once: the stored caller hears -1 before login()
    // returns.
    if (worker->initSession(s.url, s.port, s.base, s.queries) != 0) {
        delete worker;
        s.user.clear();
        s.password.clear();
        const LoginCallback caller = s.callback;
        s.callback = {};
        LoginResult failed;
        failed.message = QStringLiteral("LDAP session initialization failed");
        failed.status = -1;
        caller(failed);
        return;
    }
    s.worker = worker;
    s.owner = this;
    worker->setParams(callback, user, password);
}

void LdapLoginHandler::onWorkerResult(void *self, const LoginResult *result)
{
    static_cast<LdapLoginHandler *>(self)->wrapCallback(result);
}

int LdapLoginHandler::answerStatus(int code)
{
    // kAmbiguousAccount (-15) maps to -2, and any other nonzero code, such as an LDAP result 49,
    // maps to -1.
    if (code == LdapWorker::kAmbiguousAccount)
        return -2;
    return code == 0 ? 0 : -1;
}

void LdapLoginHandler::wrapCallback(const LoginResult *result)
{
    finishLogin(*result, answerStatus(result->status));
}

void LdapLoginHandler::finishLogin(const LoginResult &result, int status)
{
    LdapHandlerState &s = state();
    s.status = result.status;
    if (result.status != 0) {
        s.user.clear();
        s.password.clear();
    }
    // The worker and the caller are cleared before answering, so the callback itself may start the
    // next login without being refused.
    s.worker = nullptr;
    s.owner = nullptr;
    const LoginCallback caller = s.callback;
    s.callback = {};
    LoginResult answer;
    answer.message = result.message;
    answer.status = status;
    caller(answer);
}

QSharedPointer<LoginUserInfo> LdapLoginHandler::userInfo()
{
    const LdapHandlerState &s = state();
    // Gives no user info before any login or after a failed one, because failure clears the
    // credentials.
    if (s.user.isEmpty() || s.password.isEmpty())
        return {};
    auto info = QSharedPointer<LoginUserInfo>::create();
    info->name = s.user;
    info->dbUserName = s.user;
    info->dbPassword = s.password;
    return info;
}

int LdapLoginHandler::status() const
{
    return state().status;
}
