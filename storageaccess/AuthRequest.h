#pragma once

#include <QString>
#include <QStringList>

// One queued authentication: the password as typed or a stored credential.
struct AuthRequest
{
    QString userName;
    QString password;
    QStringList loginArguments;
};

using AuthRequestList = QList<AuthRequest>;
