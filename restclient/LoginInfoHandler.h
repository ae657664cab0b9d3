#pragma once

#include "restclient/RESTfulCallback.h"
#include "restclient/ServerLoginInfo.h"

#include <QString>

#include <memory>

class InternalRequestHelper;

// Fetches the service's login information (GET LoginInfo).
class LoginInfoHandler
{
public:
    // (context, storage error code).
    using ResultCallback = RESTfulCallback<void (*)(void *context, int error)>;

    LoginInfoHandler();
    ~LoginInfoHandler();
    LoginInfoHandler(const LoginInfoHandler &) = delete;
    LoginInfoHandler &operator=(const LoginInfoHandler &) = delete;

    void setHost(const QString &host);
    void setResultCallback(const ResultCallback &callback) { m_callback = callback; }
    void requestLoginInfo();

    // Copies this handle's last answer; false before the first one or for null.
    bool loginInfo(ServerLoginInfo *out) const;
    // The same from the process-wide copy of the last answer of any handle.
    static bool cachedLoginInfo(ServerLoginInfo *out);
    void clearLoginInfo() { m_info.reset(); }

private:
    static void onReply(void *self, int commandCode, int accessKind, int method, int error,
                        const QByteArray *body);
    int _read(const QByteArray &body);

    InternalRequestHelper *m_core;
    ResultCallback m_callback;
    std::unique_ptr<ServerLoginInfo> m_info;
};
