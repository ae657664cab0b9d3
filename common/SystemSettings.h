#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The one place that reads the system settings that used to be built into
// the programs. They live in the group "System" of the current scope's ini
// (owner-only, see ConfigHandler); the controller's copy of the public ini
// into the system scope carries them to the service. None of them is ever
// logged.
class SystemSettings
{
public:
    // System/PrivateUserPassword: the built-in private user's password.
    // System/DirectoryUserPassword: the password with which directory users
    // and directory groups are stored. Each is made on first need for this
    // installation (24 letters and digits from the system's cryptographic
    // random source) and stored; empty only when a new one could not be
    // stored. No password is built into the programs.
    static QString privateUserPassword();
    static QString directoryUserPassword();
    // System/CredentialSalt: 9 printable ASCII characters. Made on first need
    // from the system's cryptographic random source and stored; empty only
    // when a new salt could not be stored.
    static QByteArray credentialSalt();
    // System/EncryptionKeyTable (64 hexadecimal digits): the header pick
    // table of the encrypted-file format, 32 distinct indices from 0 to 253,
    // one per byte. An absent or malformed setting gives the built-in table.
    static QByteArray encryptionKeyTable();

    static QByteArray defaultEncryptionKeyTable();
    static bool isValidKeyTable(const QByteArray &table);
    static bool isValidSalt(const QByteArray &salt);

    // The secrets a copy of the public ini `iniPath` into the system scope
    // must carry (the two passwords and the salt) that the file lacks, by
    // ini key. The controller makes them (as the user) before it asks root
    // for the copy, which never writes into the user's folder.
    static QStringList missingSecrets(const QString &iniPath);

    // The salt stored in an ini file (empty when none) and its storing; the
    // program folder's template ini is refused (false), so no secret is
    // ever shipped or shared between installations.
    static QByteArray storedCredentialSalt(const QString &iniPath);
    static bool storeCredentialSalt(const QString &iniPath, const QByteArray &salt);

private:
    static QString _text(const char *key);
    // The secret stored under `key` in the current scope's ini; when there is
    // none, a new one of `length` random letters and digits, stored first.
    // Empty when the new one could not be stored.
    static QString _storedOrNewSecret(const char *key, int length);
    static bool _storeSecret(const QString &iniPath, const char *key, const QString &value);
};
