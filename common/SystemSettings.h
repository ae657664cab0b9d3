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

    // Before the public ini `sourceIni` is copied over the system-scope ini
    // `targetIni`: the salt the copy must carry, in `targetSalt`. A salt the
    // system scope already holds is never replaced (the service's database
    // was salted with it); else the source's salt, else a new one. The source
    // takes that salt too, so both scopes agree, unless that would invalidate
    // credentials: it keeps a different salt of its own while its database
    // `sourceDatabase` exists, and the program folder's template is never
    // written. False when the source needed a salt and it could not be stored.
    static bool carryCredentialSalt(const QString &sourceIni, const QString &targetIni,
                                    const QString &sourceDatabase, QByteArray &targetSalt);

    // The salt stored in an ini file (empty when none) and its storing; the
    // program folder's template ini is refused (false), so no secret is
    // ever shipped or shared between installations.
    static QByteArray storedCredentialSalt(const QString &iniPath);
    static bool storeCredentialSalt(const QString &iniPath, const QByteArray &salt);

private:
    static QString _text(const char *key);
    static QByteArray _newSalt();
};
