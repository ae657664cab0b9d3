#pragma once

#include <QString>

// Who is logged in, as a login handler reports it.
struct LoginUserInfo
{
    // The name as typed for the login.
    QString name;
    // The database account the session runs under (the typed name, or the
    // GUID of a directory user or group).
    QString dbUserName;
    QString dbPassword;
    // The profile text of the logged-in user.
    QString profile;
    // The session token of the login.
    QString token;
};
