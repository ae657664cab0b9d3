#include "common/SystemSettings.h"

#include "common/ConfigHandler.h"

#include <QDebug>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>

#include <set>

namespace {
constexpr int kSaltLength = 9;
constexpr int kKeyTableSize = 32;
constexpr unsigned char kLargestKeyIndex = 253;

const char *const kPrivateUserPasswordKey = "System/PrivateUserPassword";
const char *const kDirectoryUserPasswordKey = "System/DirectoryUserPassword";
const char *const kCredentialSaltKey = "System/CredentialSalt";
const char *const kEncryptionKeyTableKey = "System/EncryptionKeyTable";

// Commas would turn the stored value into a list; alphanumerics keep the
// salt a plain ini value.
const char kSaltAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

const unsigned char kDefaultKeyTable[kKeyTableSize] = {
    7,   201, 58,  143, 12,  96,  230, 31,  177, 64,  115, 249, 3,  88,  160, 42,
    219, 137, 75,  20,  190, 106, 53,  241, 128, 9,   171, 82,  212, 150, 37, 99};

QMutex &saltMutex()
{
    static QMutex mutex;
    return mutex;
}

QString currentIni()
{
    ConfigHandler::instance();
    return ConfigHandler::path(ConfigHandler::isLocalScope());
}
}

QString SystemSettings::defaultPrivateUserPassword() { return QStringLiteral("Quill583"); }

QString SystemSettings::defaultDirectoryUserPassword() { return QStringLiteral("Lomb7960"); }

QByteArray SystemSettings::defaultEncryptionKeyTable()
{
    return QByteArray(reinterpret_cast<const char *>(kDefaultKeyTable), kKeyTableSize);
}

QString SystemSettings::_text(const char *key)
{
    const std::unique_ptr<QSettings> settings = ConfigHandler::openIni(currentIni());
    return ConfigHandler::readText(*settings, QString::fromLatin1(key));
}

QString SystemSettings::privateUserPassword()
{
    const QString stored = _text(kPrivateUserPasswordKey);
    return stored.isEmpty() ? defaultPrivateUserPassword() : stored;
}

QString SystemSettings::directoryUserPassword()
{
    const QString stored = _text(kDirectoryUserPasswordKey);
    return stored.isEmpty() ? defaultDirectoryUserPassword() : stored;
}

bool SystemSettings::isValidKeyTable(const QByteArray &table)
{
    if (table.size() != kKeyTableSize)
        return false;
    std::set<unsigned char> seen;
    for (const char c : table) {
        const auto index = static_cast<unsigned char>(c);
        if (index > kLargestKeyIndex || !seen.insert(index).second)
            return false;
    }
    return true;
}

QByteArray SystemSettings::encryptionKeyTable()
{
    const QString stored = _text(kEncryptionKeyTableKey);
    if (stored.isEmpty())
        return defaultEncryptionKeyTable();
    const QByteArray table = QByteArray::fromHex(stored.toLatin1());
    if (!isValidKeyTable(table)) {
        qWarning() << "SystemSettings::encryptionKeyTable setting is malformed, using the built-in table";
        return defaultEncryptionKeyTable();
    }
    return table;
}

bool SystemSettings::isValidSalt(const QByteArray &salt)
{
    if (salt.size() != kSaltLength)
        return false;
    for (const char c : salt) {
        if (c < 0x20 || c > 0x7e)
            return false;
    }
    return true;
}

QByteArray SystemSettings::storedCredentialSalt(const QString &iniPath)
{
    if (!QFile::exists(iniPath))
        return QByteArray();
    const std::unique_ptr<QSettings> settings = ConfigHandler::openIni(iniPath);
    const QByteArray salt =
        ConfigHandler::readText(*settings, QString::fromLatin1(kCredentialSaltKey)).toUtf8();
    if (!salt.isEmpty() && !isValidSalt(salt))
        qWarning() << "SystemSettings::credentialSalt stored salt is not 9 printable ASCII characters";
    return salt;
}

bool SystemSettings::storeCredentialSalt(const QString &iniPath, const QByteArray &salt)
{
    if (ConfigHandler::isProgramIni(iniPath)) {
        qWarning() << "SystemSettings::storeCredentialSalt refuses to store a secret in the program folder's"
                   << iniPath;
        return false;
    }
    if (!ConfigHandler::prepareIniForWrite(iniPath))
        return false;
    const std::unique_ptr<QSettings> settings = ConfigHandler::openIni(iniPath);
    settings->setValue(QString::fromLatin1(kCredentialSaltKey), QString::fromLatin1(salt));
    return ConfigHandler::syncSettings(*settings);
}

QByteArray SystemSettings::_newSalt()
{
    QByteArray salt(kSaltLength, Qt::Uninitialized);
    const int alphabetSize = int(sizeof(kSaltAlphabet)) - 1;
    for (char &c : salt)
        c = kSaltAlphabet[QRandomGenerator::system()->bounded(alphabetSize)];
    return salt;
}

QByteArray SystemSettings::credentialSalt()
{
    const QMutexLocker lock(&saltMutex());
    const QString iniPath = currentIni();
    const QByteArray stored = storedCredentialSalt(iniPath);
    if (!stored.isEmpty())
        return stored;
    const QByteArray salt = _newSalt();
    if (!storeCredentialSalt(iniPath, salt)) {
        qWarning() << "SystemSettings::credentialSalt cannot store a new salt in" << iniPath;
        return QByteArray();
    }
    return salt;
}

bool SystemSettings::carryCredentialSalt(const QString &sourceIni, const QString &targetIni,
                                         const QString &sourceDatabase, QByteArray &targetSalt)
{
    const QMutexLocker lock(&saltMutex());
    const QByteArray sourceSalt = storedCredentialSalt(sourceIni);
    const QByteArray existing = storedCredentialSalt(targetIni);
    targetSalt = !existing.isEmpty() ? existing : !sourceSalt.isEmpty() ? sourceSalt : _newSalt();
    if (sourceSalt == targetSalt || ConfigHandler::isProgramIni(sourceIni))
        return true;
    if (!sourceSalt.isEmpty() && QFile::exists(sourceDatabase)) {
        qWarning() << "SystemSettings::carryCredentialSalt the public and the system scope keep different"
                   << "credential salts: each database was salted with its own";
        return true;
    }
    return storeCredentialSalt(sourceIni, targetSalt);
}
