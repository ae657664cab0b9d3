#pragma once

#include <QByteArray>
#include <QString>

// The one place that reads the system settings that used to be built into
// the programs. They live in the group "System" of the current scope's ini
// (owner-only, see ConfigHandler); the controller's copy of the public ini
// into the system scope carries them to the service. None of them is ever
// logged.
class SystemSettings
{
public:
    // System/PrivateUserPassword: the built-in private user's password.
    static QString privateUserPassword();
    // System/DirectoryUserPassword: the password with which directory users
    // and directory groups are stored.
    static QString directoryUserPassword();
    // System/CredentialSalt: 9 printable ASCII characters. Made on first need
    // from the system's cryptographic random source and stored; empty only
    // when a new salt could not be stored.
    static QByteArray credentialSalt();
    // System/EncryptionKeyTable (64 hexadecimal digits): the header pick
    // table of the encrypted-file format, 32 distinct indices from 0 to 253,
    // one per byte. An absent or malformed setting gives the built-in table.
    static QByteArray encryptionKeyTable();

    static QString defaultPrivateUserPassword();
    static QString defaultDirectoryUserPassword();
    static QByteArray defaultEncryptionKeyTable();
    static bool isValidKeyTable(const QByteArray &table);
    static bool isValidSalt(const QByteArray &salt);

    // Before the public ini `sourceIni` is copied over `targetIni`: makes sure
    // the source holds a salt, taking the target's when only the target has
    // one (so credentials stored under it stay valid), else a new one.
    static bool carryCredentialSalt(const QString &sourceIni, const QString &targetIni);

private:
    static QString _text(const char *key);
    static QByteArray _storedSalt(const QString &iniPath);
    static bool _storeSalt(const QString &iniPath, const QByteArray &salt);
    static QByteArray _newSalt();
};
