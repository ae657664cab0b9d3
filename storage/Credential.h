#pragma once

#include <QByteArray>
#include <QString>

// The text stored in a user's credential column: the SHA-1 of user name,
// password, salt and user class text (UTF-8, no separators) as 40 lower-case
// hex digits. Stored credentials verify only under the salt they were made with.
QString makeCredentialWithSalt(const QString &userName, const QString &password,
                               const QString &userClass, const QByteArray &salt);

// The recipe under the system's credential salt (a system setting).
QString makeCredential(const QString &userName, const QString &password, const QString &userClass);

// True for a text that already is a credential: exactly 40 hex digits, any case.
bool isCredentialForm(const QString &text);
