/*
 * Keeps the program's settings in one INI file, with the TLS key pair in an ssl folder beside it,
 * in one of two scopes. The local scope uses fixed relative paths under the working directory. The
 * public scope's file is copied on first use from a template in the program folder. Keys are
 * indexes into kKeys, and keyGroup maps ranges of them to INI groups. Every read or write opens a
 * fresh QSettings on path(), which may create folders, copy the template and install certificates
 * as side effects. The singleton's constructor creates the file, refills empty Daemon keys and
 * makes sure a key pair exists, in that order.
 */
#include "common/ConfigHandler.h"

#include "common/CertificateGenerator.h"
#include "common/SystemHelpers.h"
#include "common/SystemSettings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

namespace {
struct KeyInfo {
    const char *name;
    const char *creationValue; // nullptr: never written at creation
};

// Indexed by ConfigHandlerKey, so the rows must follow the enum's order; keyGroup's ranges and the
// Daemon offsets rely on the same order.
const KeyInfo kKeys[ConfigHandlerKey::KeyCount] = {
    {"LanguageID", "5"},
    {"EnableAdCert", nullptr},
    {"AdServerPort", nullptr},
    {"AdServerUrl", nullptr},
    {"AdServerQueryBase", nullptr},
    {"EnableAdAutoLogin", nullptr},
    {"RoleMap", nullptr},
    {"port", "8080"},
    {"minThreads", "4"},
    {"maxThreads", "100"},
    {"cleanupInterval", "60000"},
    {"readTimeout", "60000"},
    {"sslKeyFile", "ssl/my.key"},
    {"sslCertFile", "ssl/my.cert"},
    {"maxRequestSize", "128000"},
    {"maxMultiPartSize", "10000000"},
    {"DaemonExecutionEnable", "True"},
    {"DaemonStartType", "Auto"},
    {"DaemonHost", "127.0.0.1"},
    {"DaemonPort", "8080"},
    {"DaemonKeepAliveInterval", "1000"},
    {"DaemonClientSessionExpireInterval", "60000"},
};

// Written into empty "Daemon" keys whenever the configuration is prepared;
// the service-mode flag is lower case here, unlike at creation.
const char *const kDaemonRefill[] = {"true", "Auto", "127.0.0.1", "8080", "1000", "60000"};

// Indexed by the group number; the General entry is empty because those keys sit at the top level
// of the file.
const char *const kGroupNames[] = {"", "listener", "Daemon"};

constexpr QFile::Permissions kOwnerFile = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions kOwnerFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

const QString kLocalIni = QStringLiteral("Pylo/Kestrum_DB_Server/pylo.ini");
const QString kLocalDb = QStringLiteral("Pylo/Kestrum_DB_Server/data.db");
const QString kServerSubPath = QStringLiteral("Pylo/Kestrum_DB_Server");
const QString kCertName = QStringLiteral("my.cert");
const QString kKeyName = QStringLiteral("my.key");

// Read on every path lookup, so changing it redirects all later reads and writes to the other
// scope.
bool g_localScope = false;

QString &programFolderOverride()
{
    static QString folder;
    return folder;
}

bool holdsKeyPair(const QString &folder)
{
    return QFile::exists(folder + QLatin1Char('/') + kCertName)
           && QFile::exists(folder + QLatin1Char('/') + kKeyName);
}

// The first folder that holds a certificate and key to copy into `target`:
// the public scope's pair, then the one shipped in the program folder.
QString certificateSource(const QString &target)
{
    // Canonical paths resolve links, so a candidate that is the target folder itself is skipped
    // rather than copied onto itself.
    const QString canonicalTarget = QFileInfo(target).canonicalFilePath();
    const QStringList candidates = {ConfigHandler::publicFolderPath() + QStringLiteral("/ssl"),
                                    ConfigHandler::programFolderPath() + QStringLiteral("/ssl")};
    for (const QString &candidate : candidates) {
        if (QFileInfo(candidate).canonicalFilePath() != canonicalTarget && holdsKeyPair(candidate))
            return candidate;
    }
    return QString();
}

// Settings and secrets are read several times per request, from the
// request threads at once: the system scope below a working directory is
// made and given its key pair by the first read there, and later reads only
// read. A failed preparation is tried again by the next read.
void prepareLocalScopeOnce()
{
    static QMutex mutex;
    static QSet<QString> prepared;
    // Keyed by the working directory, so after a change of directory the next read prepares the
    // new place once.
    const QString folder = QDir::currentPath();
    const QMutexLocker lock(&mutex);
    // initSysScope runs under the lock, so threads making their first read at the same time create
    // the folders and key pair only once. A folder is recorded only when this succeeds.
    if (!prepared.contains(folder) && ConfigHandler::initSysScope(QStringLiteral(".")))
        prepared.insert(folder);
}

bool copyCertificateFile(const QString &source, const QString &target, const QString &name)
{
    const QString to = target + QLatin1Char('/') + name;
    if (!QFile::copy(source + QLatin1Char('/') + name, to))
        return false;
    // The key is narrowed to owner read and write, and that result becomes the answer. QFile::copy
    // does not overwrite, so an existing target file makes this return false.
    if (name == kKeyName)
        return QFile::setPermissions(to, kOwnerFile);
    return true;
}
}

ConfigHandler *ConfigHandler::instance()
{
    // Built on the first call, once even when threads race, and never deleted; the constructor's
    // preparation runs at that moment.
    static ConfigHandler *handler = new ConfigHandler;
    return handler;
}

ConfigHandler::ConfigHandler()
{
    // The order matters: the file must exist before empty Daemon keys are refilled into it, and
    // _ensureKeyPair looks for the ssl folder next to that file.
    createIfNotExists();
    _refillDaemonKeys();
    _ensureKeyPair();
}

void ConfigHandler::setLocalScope(bool local) { g_localScope = local; }

bool ConfigHandler::isLocalScope() { return g_localScope; }

void ConfigHandler::setProgramFolder(const QString &folder) { programFolderOverride() = folder; }

QString ConfigHandler::programFolderPath()
{
    if (!programFolderOverride().isEmpty())
        return programFolderOverride();
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Without a QCoreApplication, the running executable's folder is read from the /proc link.
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
}

QString ConfigHandler::keyName(int key)
{
    if (key < 0 || key >= ConfigHandlerKey::KeyCount)
        return QString();
    return QString::fromLatin1(kKeys[key].name);
}

int ConfigHandler::keyGroup(int key)
{
    // Keys before port are General, the six Daemon keys form Daemon, and the keys between them are
    // Listener. For example, sslKeyFile is Listener, giving keyPath listener/sslKeyFile.
    if (key < ConfigHandlerKey::port)
        return ConfigHandlerKey::General;
    if (key >= ConfigHandlerKey::DaemonExecutionEnable
        && key <= ConfigHandlerKey::DaemonClientSessionExpireInterval)
        return ConfigHandlerKey::Daemon;
    return ConfigHandlerKey::Listener;
}

QString ConfigHandler::keyPath(int key)
{
    const int group = keyGroup(key);
    if (group == ConfigHandlerKey::General)
        return keyName(key);
    return QString::fromLatin1(kGroupNames[group]) + QLatin1Char('/') + keyName(key);
}

QString ConfigHandler::value(int key, const QString &fallback) const
{
    // A fresh QSettings per call rereads the file, so changes made by another writer are seen.
    const std::unique_ptr<QSettings> settings = openSettings(keyGroup(key));
    return readText(*settings, keyName(key), fallback);
}

bool ConfigHandler::setValue(int key, const QString &value)
{
    // Creating the file here first gives it owner-only permissions before QSettings writes into
    // it.
    if (!prepareIniForWrite(path(isLocalScope())))
        return false;
    const std::unique_ptr<QSettings> settings = openSettings(keyGroup(key));
    settings->setValue(keyName(key), value);
    return syncSettings(*settings);
}

std::unique_ptr<QSettings> ConfigHandler::openSettings(int group) const
{
    std::unique_ptr<QSettings> settings = openIni(path(isLocalScope()));
    if (group == ConfigHandlerKey::Listener || group == ConfigHandlerKey::Daemon)
        settings->beginGroup(QString::fromLatin1(kGroupNames[group]));
    return settings;
}

std::unique_ptr<QSettings> ConfigHandler::openIni(const QString &iniPath)
{
    return std::make_unique<QSettings>(iniPath, QSettings::IniFormat);
}

bool ConfigHandler::makeOwnerOnlyPath(const QString &path)
{
    // Missing ancestors are created first, by recursion, each with owner-only mode; folders that
    // already exist keep their mode. For example, for /a/b/c with only /a present, /a/b is made
    // and then /a/b/c. At the filesystem root the parent equals the path, which ends the
    // recursion.
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    if (QFileInfo(absolute).isDir())
        return true;
    const QString parent = QFileInfo(absolute).path();
    if (parent == absolute || !makeOwnerOnlyPath(parent))
        return false;
    // A failed mkdir still counts as success if the folder exists now, as when someone else made
    // it in between.
    return QDir().mkdir(absolute, kOwnerFolder) || QFileInfo(absolute).isDir();
}

bool ConfigHandler::prepareIniForWrite(const QString &iniPath)
{
    if (QFile::exists(iniPath))
        return true;
    if (!makeOwnerOnlyPath(QFileInfo(iniPath).absolutePath()))
        return false;
    QFile file(iniPath);
    // NewOnly fails if the file appeared after the check; since it then exists, that counts as
    // success. The empty file is closed when file goes out of scope.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerFile))
        return QFile::exists(iniPath);
    return true;
}

bool ConfigHandler::syncSettings(QSettings &settings)
{
    settings.sync();
    // Permissions are reset after every sync, so the file stays owner-only however QSettings wrote
    // it.
    if (QFile::exists(settings.fileName()))
        QFile::setPermissions(settings.fileName(), kOwnerFile);
    if (settings.status() != QSettings::NoError) {
        qDebug() << "ConfigHandler::syncSettings fail to write" << settings.fileName();
        return false;
    }
    return true;
}

QString ConfigHandler::readText(const QSettings &settings, const QString &key,
                                const QString &fallback)
{
    const QVariant value = settings.value(key, fallback);
    // In INI format, QSettings reads an unquoted value that contains commas as a string list;
    // joining turns it back into the original text, so a,b stays a,b.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

QString ConfigHandler::path(bool localScope)
{
    if (localScope) {
        prepareLocalScopeOnce();
        return kLocalIni;
    }
    const QString publicIni = publicFolderPath() + QStringLiteral("/pylo_public.ini");
    // existingPath answers the public file when it exists or when there is no template, so
    // equality means there is nothing to copy.
    const QString programIni = existingPath(false);
    if (programIni == publicIni)
        return publicIni;
    // No public ini yet, and a template to copy there.
    if (!makeOwnerOnlyPath(publicFolderPath()) || !QFile::copy(programIni, publicIni)) {
        qDebug() << "ConfigHandler::path fail to copy ini to new path" << publicIni;
        return programIni;
    }
    QFile::setPermissions(publicIni, kOwnerFile);
    qDebug() << "ConfigHandler::path copy ini success to" << publicIni;
    const QString publicSsl = publicFolderPath() + QStringLiteral("/ssl");
    // mkdir succeeds only when the ssl folder is new, so certificates are installed only then and
    // an existing folder is left untouched.
    if (QDir().mkdir(publicSsl, kOwnerFolder))
        _installCertificates(publicSsl, true);
    return publicIni;
}

QString ConfigHandler::existingPath(bool localScope)
{
    // Answers paths without creating anything, unlike path().
    if (localScope)
        return kLocalIni;
    const QString programIni = programFolderPath() + QStringLiteral("/pylo.ini");
    const QString publicIni = publicFolderPath() + QStringLiteral("/pylo_public.ini");
    return QFile::exists(publicIni) || !QFile::exists(programIni) ? publicIni : programIni;
}

QString ConfigHandler::unpreparedValue(int key)
{
    if (key < 0 || key >= ConfigHandlerKey::KeyCount)
        return QString();
    const QString iniPath = existingPath(isLocalScope());
    QString value;
    // Reads without creating or copying anything: an existing file gives its text under the
    // group-qualified key path, and with no file the creation value is used.
    if (QFile::exists(iniPath))
        value = readText(*openIni(iniPath), keyPath(key));
    else if (kKeys[key].creationValue)
        value = QString::fromLatin1(kKeys[key].creationValue);
    // Empty Daemon values fall back the same way the constructor refills them. For example,
    // DaemonExecutionEnable gives True when there is no file, but true when the file has it empty.
    if (value.isEmpty() && keyGroup(key) == ConfigHandlerKey::Daemon)
        value = QString::fromLatin1(kDaemonRefill[key - ConfigHandlerKey::DaemonExecutionEnable]);
    return value;
}

bool ConfigHandler::isProgramIni(const QString &iniPath)
{
    const QFileInfo given(iniPath);
    const QFileInfo program(programFolderPath() + QStringLiteral("/pylo.ini"));
    // When both files exist, their canonical paths are compared through links; otherwise the
    // cleaned absolute paths are compared as text.
    if (given.exists() && program.exists())
        return given.canonicalFilePath() == program.canonicalFilePath();
    return QDir::cleanPath(given.absoluteFilePath()) == QDir::cleanPath(program.absoluteFilePath());
}

bool ConfigHandler::iniExists() const { return QFile::exists(path(isLocalScope())); }

int ConfigHandler::createIfNotExists()
{
    // Answers 0 when the file exists or was made, and -1 when it cannot be created or written.
    if (iniExists())
        return 0;
    const QString iniPath = path(isLocalScope());
    qDebug() << "ConfigHandler::createIfNotExists" << iniPath << QDir::currentPath();
    if (!prepareIniForWrite(iniPath))
        return -1;
    const std::unique_ptr<QSettings> settings = openIni(iniPath);
    for (int key = 0; key < ConfigHandlerKey::KeyCount; ++key) {
        // Keys with no creation value stay absent, so their readers get the fallback.
        if (!kKeys[key].creationValue)
            continue;
        // The settings are not inside a group, so the group-qualified path is written, for example
        // listener/port.
        settings->setValue(keyPath(key), QString::fromLatin1(kKeys[key].creationValue));
    }
    return syncSettings(*settings) ? 0 : -1;
}

void ConfigHandler::_refillDaemonKeys()
{
    const std::unique_ptr<QSettings> settings = openSettings(ConfigHandlerKey::Daemon);
    bool changed = false;
    for (int key = ConfigHandlerKey::DaemonExecutionEnable;
         key <= ConfigHandlerKey::DaemonClientSessionExpireInterval; ++key) {
        if (!readText(*settings, keyName(key)).isEmpty())
            continue;
        settings->setValue(keyName(key),
                           QString::fromLatin1(kDaemonRefill[key - ConfigHandlerKey::DaemonExecutionEnable]));
        changed = true;
    }
    // Writes only when a key was filled in; if the file was missing, it is first created
    // owner-only.
    if (changed && prepareIniForWrite(settings->fileName()))
        syncSettings(*settings);
}

void ConfigHandler::_ensureKeyPair()
{
    const QString iniPath = path(isLocalScope());
    // The template in the program folder gets no key pair, and neither does a missing file.
    if (isProgramIni(iniPath) || !QFile::exists(iniPath))
        return;
    const QString sslFolder = QFileInfo(iniPath).absolutePath() + QStringLiteral("/ssl");
    // If either file is present the install is skipped, so a folder holding only one of them is
    // left as it is.
    if (QFile::exists(sslFolder + QLatin1Char('/') + kCertName)
        || QFile::exists(sslFolder + QLatin1Char('/') + kKeyName))
        return;
    qDebug() << "ConfigHandler: no key pair in" << sslFolder;
    if (makeOwnerOnlyPath(sslFolder))
        _installCertificates(sslFolder, true);
}

bool ConfigHandler::_installCertificates(const QString &sslFolder, bool folderIsNew)
{
    const QString source = certificateSource(sslFolder);
    // For a folder that already existed, copying is best effort: results are ignored, and files
    // already present stay because QFile::copy does not overwrite.
    if (!folderIsNew) {
        if (!source.isEmpty()) {
            copyCertificateFile(source, sslFolder, kCertName);
            copyCertificateFile(source, sslFolder, kKeyName);
        }
        return true;
    }
    // A new folder with no pair to copy gets a freshly generated one.
    if (source.isEmpty()) {
        QString error;
        const bool made = CertificateGenerator::generate(sslFolder + QLatin1Char('/') + kCertName,
                                                         sslFolder + QLatin1Char('/') + kKeyName,
                                                         &error);
        if (made)
            qDebug() << "ConfigHandler::installCertificates generated a key pair in" << sslFolder;
        else
            qDebug() << "ConfigHandler::installCertificates fail to generate a key pair" << error;
        return made;
    }
    const bool certCopied = copyCertificateFile(source, sslFolder, kCertName);
    if (!certCopied)
        qDebug() << "ConfigHandler::path copy ssl/my.cert fail";
    // Both copies are tried even when the first fails, so each failure gets logged.
    const bool keyCopied = copyCertificateFile(source, sslFolder, kKeyName);
    if (!keyCopied)
        qDebug() << "ConfigHandler::path copy ssl/my.key fail";
    return certCopied && keyCopied;
}

bool ConfigHandler::initSysScope(const QString &base)
{
    const QString root = base + QLatin1Char('/');
    qDebug() << "ConfigHandler::initSysScope basepath" << root;
    // Creates the base, then the two levels of the server folder, then ssl, each owner-only; any
    // mkdir that fails answers false.
    if (!makeOwnerOnlyPath(base))
        return false;
    const QDir rootDir(root);
    if (!QFileInfo::exists(root + QStringLiteral("Pylo"))) {
        qDebug() << "ConfigHandler::initSysScope pylo_path_info not exists";
        if (!rootDir.mkdir(QStringLiteral("Pylo"), kOwnerFolder))
            return false;
    }
    if (!QFileInfo::exists(root + kServerSubPath)) {
        qDebug() << "ConfigHandler::initSysScope pylo_db_path_info not exists";
        if (!rootDir.mkdir(kServerSubPath, kOwnerFolder))
            return false;
    }
    const QString ssl = root + kServerSubPath + QStringLiteral("/ssl");
    // An ssl folder that already exists only gets missing files copied into it; a new one is
    // filled by copying or generating.
    if (QFileInfo::exists(ssl)) {
        qDebug() << "ConfigHandler::initSysScope pylo_db_ssl_path_info exists";
        return _installCertificates(ssl, false);
    }
    qDebug() << "ConfigHandler::initSysScope pylo_db_ssl_path_info not exists";
    if (!rootDir.mkdir(kServerSubPath + QStringLiteral("/ssl"), kOwnerFolder))
        return false;
    return _installCertificates(ssl, true);
}

QString ConfigHandler::iniRelativePath(const QString &fileName)
{
    // Empty and absolute names pass through unchanged; other names resolve against the ini's
    // folder, so ssl/my.key beside the public ini becomes the public folder's ssl/my.key.
    if (fileName.isEmpty() || QFileInfo(fileName).isAbsolute())
        return fileName;
    return QFileInfo(path(isLocalScope())).absoluteDir().filePath(fileName);
}

QString ConfigHandler::publicFolderPath()
{
    // Backslashes become slashes so that paths can be joined with /.
    return environmentValue(EnvPublic).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString ConfigHandler::systemRootPath()
{
    return environmentValue(EnvSystemRoot).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString ConfigHandler::systemScopeBasePath() { return systemRootPath() + QStringLiteral("/System32"); }

QString ConfigHandler::systemScopeIniPath() { return systemScopeBasePath() + QLatin1Char('/') + kLocalIni; }

QString ConfigHandler::dataDbPath()
{
    return isLocalScope() ? kLocalDb : publicFolderPath() + QStringLiteral("/data.db");
}

QString ConfigHandler::publicAppFolderPath()
{
    const QString base = isLocalScope() ? QStringLiteral(".") : publicFolderPath();
    const QString folder = base + QStringLiteral("/Pylo");
    if (QFileInfo::exists(folder))
        return folder;
    // Creates the folder owner-only if it is missing; a null string means failure, which
    // publicServerFolderPath passes on.
    makeOwnerOnlyPath(folder);
    return QFileInfo::exists(folder) ? folder : QString();
}

QString ConfigHandler::publicServerFolderPath()
{
    const QString appFolder = publicAppFolderPath();
    return appFolder.isNull() ? QString() : appFolder + QStringLiteral("/Kestrum_DB_Server");
}
