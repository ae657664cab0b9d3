#pragma once

#include <QString>

// What a successful service-mode login hands to the service link: the
// database user name, its password and the session token of the login.
struct ServiceCredentials
{
    QString user;
    QString password;
    QString token;
};
