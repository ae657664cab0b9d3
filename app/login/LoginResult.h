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
};
