/*
 * Builds session keys with the HTTP parameter codec and reads them back: a key is the encoded name
 * item, plus a token item when a token is given.
 */
#include "server/tracking/DiffEventParams.h"

#include "server/SessionTokens.h"

#include "model/HttpParamCodecData.h"
#include "storage/LocalStorage.h"

namespace {
const QByteArray kName = QByteArrayLiteral("name");
const QByteArray kToken = QByteArrayLiteral("token");

// Parses the whole key again on each call to read one item.
QString keyValue(const QString &sessionKey, const QByteArray &name)
{
    return QString::fromUtf8(HttpParamCodecData(sessionKey, true).lookup(name));
}
}

QString diffEventParams(const QString &userName, const QString &token)
{
    HttpParamCodecData params;
    params.insert(kName, userName.toUtf8());
    // An empty token adds no item, so that key differs from the same user's key with any token.
    if (!token.isEmpty())
        params.insert(kToken, token.toUtf8());
    return params.toString(true);
}

QString sessionKeyUserName(const QString &sessionKey)
{
    return keyValue(sessionKey, kName);
}

QString sessionKeyToken(const QString &sessionKey)
{
    return keyValue(sessionKey, kToken);
}

QString privateUserName()
{
    return QString::fromLatin1(LocalStorage::kPrivateUserName);
}

QString systemSessionKey()
{
    return diffEventParams(privateUserName(), systemToken());
}
