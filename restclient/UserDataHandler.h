#pragma once

#include "model/DataObj.h"
#include "restclient/RESTfulCallback.h"

#include <QString>

class InternalRequestHelper;

// Writes one user record to the service (POST UserData) and reports the
// record as answered with its result code.
class UserDataHandler
{
public:
    // (context, the first record of the answer or null, storage error code:
    // the transport's, -1 for an unreadable answer, else the record's result).
    using ResultCallback = RESTfulCallback<void (*)(void *context, const pDataObj &record, int error)>;

    UserDataHandler();
    ~UserDataHandler();
    UserDataHandler(const UserDataHandler &) = delete;
    UserDataHandler &operator=(const UserDataHandler &) = delete;

    void setHost(const QString &host);
    void setAuthentication(const QString &userName, const QString &credential);
    void setToken(const QString &token);
    void setResultCallback(const ResultCallback &callback) { m_callback = callback; }
    // Records of any other type than "User" are ignored.
    void writeUser(const pDataObj &record);

private:
    static void wrapCallback(void *self, int commandCode, int accessKind, int method, int error,
                             const QByteArray *body);

    InternalRequestHelper *m_core;
    ResultCallback m_callback;
};
