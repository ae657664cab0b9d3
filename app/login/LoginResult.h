#pragma once

#include "restclient/TransportFailure.h"

#include <QString>
#include <QStringList>

// The answer of a login-handler operation. `values` lives only for the
// duration of the callback that receives it; a receiver that wants the list
// copies it.
struct LoginResult
{
    QString message;
    int status = 0;
    const QStringList *values = nullptr;
    // The connection test's answer without HTTP status: why none came.
    TransportFailure failure = TransportFailure::None;
    // The service turned the login away for now (HTTP 429): too many failed
    // logins came from this machine.
    bool throttled = false;
    // A step that first logs the private user in with the ini's password
    // (a login included) was refused there.
    bool privateUserRefused = false;
};
