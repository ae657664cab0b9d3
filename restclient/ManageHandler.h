#pragma once

#include "restclient/RESTfulCallback.h"
#include "restclient/TransportFailure.h"

#include <QString>

class InternalRequestHelper;

// Tests whether the service answers (GET Manage).
class ManageHandler
{
public:
    // (context, storage error code: 0 when the service answered 200).
    using ResultCallback = RESTfulCallback<void (*)(void *context, int error)>;

    ManageHandler();
    ~ManageHandler();
    ManageHandler(const ManageHandler &) = delete;
    ManageHandler &operator=(const ManageHandler &) = delete;

    void setHost(const QString &host);
    void setResultCallback(const ResultCallback &callback) { m_callback = callback; }
    void requestManage();
    // Why the last answer was no HTTP answer; valid in the result callback.
    TransportFailure lastFailure() const;

private:
    static void onReply(void *self, int commandCode, int accessKind, int method, int error,
                        const QByteArray *body);

    InternalRequestHelper *m_core;
    ResultCallback m_callback;
};
