/*
 * Builds the stored credential text by hashing the concatenated inputs under a given salt or the
 * system one, and recognises text that is already in that form.
 */
#include "storage/Credential.h"

#include "common/SystemSettings.h"

#include <QCryptographicHash>
#include <QRegularExpression>

QString makeCredentialWithSalt(const QString &userName, const QString &password,
                               const QString &userClass, const QByteArray &salt)
{
    const QByteArray input = userName.toUtf8() + password.toUtf8() + salt + userClass.toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Sha1).toHex());
}

QString makeCredential(const QString &userName, const QString &password, const QString &userClass)
{
    return makeCredentialWithSalt(userName, password, userClass, SystemSettings::credentialSalt());
}

bool isCredentialForm(const QString &text)
{
    // Compiled once; \A and \z anchor the whole string, so surrounding spaces or a trailing
    // newline fail the test.
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9A-Fa-f]{40}\\z"));
    return pattern.match(text).hasMatch();
}
