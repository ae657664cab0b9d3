#pragma once

#include <QString>

// The session key of the change tracking: the parameter codec text, with
// base64 items, of "name" = the user name and, when the token is not empty,
// "token" = the token. It names a session's change buffer and is the
// parameter part of the change tracking's worker events. A key carries the
// token: never log it.
QString diffEventParams(const QString &userName, const QString &token);

// The user name and token read back from a session key.
QString sessionKeyUserName(const QString &sessionKey);
QString sessionKeyToken(const QString &sessionKey);

// The built-in private user, owner of the shared data.
QString privateUserName();

// The key of the private user's session with the system token; that session
// is never removed by a user's logout or deletion.
QString systemSessionKey();
