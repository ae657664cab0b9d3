#include "server/SessionTokens.h"

#include <QUuid>

namespace {
const QString kPublicPrefix = QStringLiteral("pub_");
const QString kPrivatePrefix = QStringLiteral("priv_");
const QString kPrivilegedPrefix = QStringLiteral("sp_");

// QUuid::createUuid draws from the system's cryptographic random source.
QString newUuidText()
{
    return QUuid::createUuid().toString(QUuid::WithBraces);
}
}

QString makeSessionId(bool publicBased)
{
    return (publicBased ? kPublicPrefix : kPrivatePrefix) + newUuidText();
}

QString makePrivilegedToken()
{
    return kPrivilegedPrefix + newUuidText();
}

QString systemToken()
{
    // A function-local static is initialised exactly once, also when
    // several threads call at once.
    static const QString token = makePrivilegedToken();
    return token;
}

bool isSystemToken(const QString &token)
{
    return token.startsWith(kPrivilegedPrefix, Qt::CaseSensitive);
}

bool isPublicOrSystemToken(const QString &token)
{
    return isSystemToken(token) || token.startsWith(kPublicPrefix, Qt::CaseSensitive);
}
