#pragma once

#include <QString>

// Session tokens: a prefix and a new UUID in braced lower-case text form
// (38 characters). "pub_" for a session on the shared data, "priv_" for a
// session on the user's own data, "sp_" for the power user and for the
// process's one system token. The UUIDs come from the system's
// cryptographic random source. Tokens are secrets: never log them.

QString makeSessionId(bool publicBased);
QString makePrivilegedToken();
// Made on first use, the same text for every thread until the process ends;
// kept in memory only.
QString systemToken();

// True for every "sp_" token (the system token and power-user tokens);
// compare with systemToken() to recognise the system token itself.
bool isSystemToken(const QString &token);
bool isPublicOrSystemToken(const QString &token);
