#include "common/SystemSettings.h"

#include "common/ConfigHandler.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QHash>
#include <QLockFile>
#include <QMutex>
#include <QRandomGenerator>

#include <set>

#include <sys/stat.h>

namespace {
constexpr int kSaltLength = 9;
// 24 of 62 characters: about 143 bits, out of reach of guessing.
constexpr int kPasswordLength = 24;
// How long a program waits for another one of this installation that is
// making a secret in the same ini at the same moment.
constexpr int kSecretLockWaitMs = 5000;
constexpr int kKeyTableSize = 32;
constexpr unsigned char kLargestKeyIndex = 253;

const char *const kPrivateUserPasswordKey = "System/PrivateUserPassword";
const char *const kDirectoryUserPasswordKey = "System/DirectoryUserPassword";
const char *const kCredentialSaltKey = "System/CredentialSalt";
const char *const kEncryptionKeyTableKey = "System/EncryptionKeyTable";

// Commas would turn a stored value into a list, and a colon cannot stand in
// a Basic user name: letters and digits keep every secret a plain ini value
// that any client can send.
const char kSecretAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

const unsigned char kDefaultKeyTable[kKeyTableSize] = {
    7,   201, 58,  143, 12,  96,  230, 31,  177, 64,  115, 249, 3,  88,  160, 42,
    219, 137, 75,  20,  190, 106, 53,  241, 128, 9,   171, 82,  212, 150, 37, 99};

QMutex &secretMutex()
{
    static QMutex mutex;
    return mutex;
}

QString randomSecret(int length)
{
    QString secret(length, Qt::Uninitialized);
    const int alphabetSize = int(sizeof(kSecretAlphabet)) - 1;
    for (QChar &c : secret)
        c = QLatin1Char(kSecretAlphabet[QRandomGenerator::system()->bounded(alphabetSize)]);
    return secret;
}

QString readStoredText(const QString &iniPath, const char *key)
{
    if (!QFile::exists(iniPath))
        return QString();
    const std::unique_ptr<QSettings> settings = ConfigHandler::openIni(iniPath);
    return ConfigHandler::readText(*settings, QString::fromLatin1(key));
}

// One state of a file: a write in place changes its times (and mostly its
// size), a save through a new file (as settings are saved) its inode too.
struct FileStamp
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified {};
    timespec changed {};

    bool operator==(const FileStamp &other) const
    {
        return device == other.device && inode == other.inode && size == other.size
               && modified.tv_sec == other.modified.tv_sec
               && modified.tv_nsec == other.modified.tv_nsec
               && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

// A regular file's stamp; false for anything else.
bool stampOf(const QString &path, FileStamp *stamp)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    *stamp = {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    return true;
}

qint64 msOf(const timespec &time)
{
    return qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

// File times advance in coarse steps (a clock tick, or seconds on some
// file systems): two writes within one step can leave the same stamp. A
// value read from a file written this recently is therefore not kept.
constexpr qint64 kSettledMs = 2000;

bool isSettled(const FileStamp &stamp)
{
    return QDateTime::currentMSecsSinceEpoch() - msOf(stamp.modified) > kSettledMs;
}

struct CachedText
{
    FileStamp stamp;
    QString text;
};

// The secrets are asked for several times per login: each value is kept
// with the stamp of the file it was read from, and read again once the
// file has changed.
QString storedText(const QString &iniPath, const char *key)
{
    static QMutex mutex;
    static QHash<QString, CachedText> cache;
    FileStamp stamp;
    if (!stampOf(iniPath, &stamp))
        return readStoredText(iniPath, key);
    const QString cacheKey = iniPath + QLatin1Char('\n') + QLatin1String(key);
    {
        const QMutexLocker lock(&mutex);
        const auto found = cache.constFind(cacheKey);
        if (found != cache.cend() && found->stamp == stamp)
            return found->text;
    }
    // Stamped before the read: a write in between only makes the next call
    // read again.
    const QString text = readStoredText(iniPath, key);
    if (isSettled(stamp)) {
        const QMutexLocker lock(&mutex);
        cache.insert(cacheKey, {stamp, text});
    }
    return text;
}

QString currentIni()
{
    ConfigHandler::instance();
    return ConfigHandler::path(ConfigHandler::isLocalScope());
}
}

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
    return _storedOrNewSecret(kPrivateUserPasswordKey, kPasswordLength);
}

QString SystemSettings::directoryUserPassword()
{
    return _storedOrNewSecret(kDirectoryUserPasswordKey, kPasswordLength);
}

QString SystemSettings::_storedOrNewSecret(const char *key, int length)
{
    const QString iniPath = currentIni();
    QString secret = storedText(iniPath, key);
    if (!secret.isEmpty())
        return secret;
    if (ConfigHandler::isProgramIni(iniPath)) {
        qWarning() << "SystemSettings refuses to store a secret in the program folder's" << iniPath;
        return QString();
    }
    const QMutexLocker lock(&secretMutex());
    // The service and the management program may both be making it now: the
    // one that gets the lock first makes it, the other reads it. Without the
    // lock (a folder it cannot write) storing fails below anyway. Not the
    // ini's own ".lock": QSettings takes that one to write the file.
    QLockFile fileLock(iniPath + QStringLiteral(".secrets.lock"));
    fileLock.tryLock(kSecretLockWaitMs);
    secret = storedText(iniPath, key);
    if (!secret.isEmpty())
        return secret;
    secret = randomSecret(length);
    if (!_storeSecret(iniPath, key, secret)) {
        qWarning() << "SystemSettings cannot store a new" << key << "in" << iniPath;
        return QString();
    }
    return secret;
}

bool SystemSettings::_storeSecret(const QString &iniPath, const char *key, const QString &value)
{
    if (ConfigHandler::isProgramIni(iniPath)) {
        qWarning() << "SystemSettings refuses to store a secret in the program folder's" << iniPath;
        return false;
    }
    if (!ConfigHandler::prepareIniForWrite(iniPath))
        return false;
    const std::unique_ptr<QSettings> settings = ConfigHandler::openIni(iniPath);
    settings->setValue(QString::fromLatin1(key), value);
    return ConfigHandler::syncSettings(*settings);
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
    const QByteArray salt = storedText(iniPath, kCredentialSaltKey).toUtf8();
    if (!salt.isEmpty() && !isValidSalt(salt))
        qWarning() << "SystemSettings::credentialSalt stored salt is not 9 printable ASCII characters";
    return salt;
}

bool SystemSettings::storeCredentialSalt(const QString &iniPath, const QByteArray &salt)
{
    return _storeSecret(iniPath, kCredentialSaltKey, QString::fromLatin1(salt));
}

QByteArray SystemSettings::credentialSalt()
{
    const QByteArray salt = _storedOrNewSecret(kCredentialSaltKey, kSaltLength).toUtf8();
    if (!salt.isEmpty() && !isValidSalt(salt))
        qWarning() << "SystemSettings::credentialSalt stored salt is not 9 printable ASCII characters";
    return salt;
}

QStringList SystemSettings::missingSecrets(const QString &iniPath)
{
    QStringList missing;
    for (const char *key : {kPrivateUserPasswordKey, kDirectoryUserPasswordKey, kCredentialSaltKey}) {
        if (readStoredText(iniPath, key).isEmpty())
            missing << QString::fromLatin1(key);
    }
    return missing;
}

