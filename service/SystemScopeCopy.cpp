#include "service/SystemScopeCopy.h"

#include "common/CertificateGenerator.h"
#include "common/ConfigHandler.h"
#include "common/SystemSettings.h"
#include "service/ServiceAccount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString kIniName = QStringLiteral("pylo_public.ini");
const QString kSystemIniName = QStringLiteral("pylo.ini");
const QString kDatabaseName = QStringLiteral("data.db");
const QString kDatabaseLogName = QStringLiteral("data.db-wal");
const QString kDatabaseIndexName = QStringLiteral("data.db-shm");
const QString kSslName = QStringLiteral("ssl");
const QString kCertName = QStringLiteral("my.cert");
const QString kKeyName = QStringLiteral("my.key");

constexpr mode_t kOwnerOnly = 0600;
constexpr mode_t kReadable = 0644;
constexpr mode_t kSearchable = S_IXGRP | S_IXOTH;
// A database being written while it is copied is copied again, a few times.
constexpr int kDatabaseAttempts = 3;
constexpr int kDatabaseRetryMs = 500;

bool writeScratch(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && file.write(content) == content.size();
}

QByteArray readScratch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
}

SystemScopeCopy::SystemScopeCopy(uid_t caller, const QString &publicFolder)
    : m_caller(caller), m_publicPath(publicFolder)
{
}

bool SystemScopeCopy::_fail(const QString &text)
{
    m_error = text;
    return false;
}

bool SystemScopeCopy::prepareSystemRoot(QString &error)
{
    const QString root = ConfigHandler::systemRootPath();
    if (!ConfigHandler::makeOwnerOnlyPath(root)) {
        error = QStringLiteral("%1 cannot be made").arg(root);
        return false;
    }
    struct stat status;
    const QByteArray path = QFile::encodeName(root);
    if (::stat(path.constData(), &status) != 0 || status.st_uid != ::geteuid()
        || (status.st_mode & kSearchable) == kSearchable)
        return true;
    if (::chmod(path.constData(), (status.st_mode & 07777) | kSearchable) != 0) {
        error = QStringLiteral("%1 cannot be opened to the service's account").arg(root);
        return false;
    }
    return true;
}

void SystemScopeCopy::setServiceAccount(const QString &account)
{
    uid_t uid = 0;
    gid_t gid = 0;
    QString notThere;
    m_service.reset();
    if (!account.isEmpty() && ServiceAccount::find(account, uid, gid, notThere))
        m_service = std::make_pair(uid, gid);
}

// The system scope's folder, reached from the system root one folder at a
// time; with `create`, missing folders are made owner-only (and the system
// root prepared), otherwise `missing` tells that one is not there. What is
// made below the system root belongs to `newEntryOwner` when given.
bool SystemScopeCopy::_openSystemScope(FolderDescriptor &scope, bool create, bool &missing,
                                       QString &error, const Owner &newEntryOwner)
{
    missing = false;
    if (create && !prepareSystemRoot(error))
        return false;
    const QString root = ConfigHandler::systemRootPath();
    if (!create && !QFileInfo::exists(root)) {
        missing = true;
        return false;
    }
    FolderDescriptor folder;
    if (!folder.open(root)) {
        error = folder.errorText();
        return false;
    }
    if (newEntryOwner)
        folder.setNewEntryOwner(newEntryOwner->first, newEntryOwner->second);
    const QString below =
        QDir(root).relativeFilePath(QFileInfo(ConfigHandler::systemScopeIniPath()).path());
    for (const QString &name : below.split(QLatin1Char('/'))) {
        FolderDescriptor next;
        if (!create && !folder.contains(name)) {
            missing = true;
            return false;
        }
        if (!next.openBelow(folder, name, -1, create)) {
            error = next.errorText();
            return false;
        }
        folder = std::move(next);
    }
    scope = std::move(folder);
    return true;
}

bool SystemScopeCopy::systemIniValue(const QString &key, QString &value, QString &error)
{
    value.clear();
    FolderDescriptor scope;
    bool missing = false;
    if (!_openSystemScope(scope, false, missing, error))
        return missing;
    const OpenFile ini = scope.openFile(kSystemIniName, {kSettingsLimit, -1}, &missing);
    QByteArray content;
    if (missing)
        return true;
    if (!ini.isOpen() || !scope.read(ini, content)) {
        error = scope.errorText();
        return false;
    }
    QTemporaryDir scratch;
    const QString scratchIni = scratch.filePath(kSystemIniName);
    if (!scratch.isValid() || !writeScratch(scratchIni, content)) {
        error = QStringLiteral("No scratch folder to read the system scope's settings in");
        return false;
    }
    value = ConfigHandler::readText(*ConfigHandler::openIni(scratchIni), key);
    return true;
}

// The user's public folder, and the system scope's folders below the system
// root (made owner-only when missing).
bool SystemScopeCopy::_openFolders()
{
    if (!m_public.isOpen() && !m_public.open(m_publicPath, m_caller))
        return _fail(m_public.errorText());
    if (m_server.isOpen())
        return true;
    QString error;
    bool missing = false;
    if (!_openSystemScope(m_server, true, missing, error, m_service))
        return _fail(error);
    return true;
}

bool SystemScopeCopy::_readIni(QByteArray &content)
{
    const OpenFile ini = m_public.openFile(kIniName, {kSettingsLimit, qint64(m_caller)});
    if (!ini.isOpen() || !m_public.read(ini, content))
        return _fail(m_public.errorText());
    return true;
}

bool SystemScopeCopy::copyIni()
{
    QByteArray source;
    if (!_openFolders() || !_readIni(source))
        return false;
    // Root's own scratch folder, where the settings are parsed.
    QTemporaryDir scratch;
    const QString scratchIni = scratch.filePath(kSystemIniName);
    if (!scratch.isValid() || !writeScratch(scratchIni, source))
        return _fail(QStringLiteral("No scratch folder for the copy of %1").arg(kIniName));
    const QStringList missing = SystemSettings::missingSecrets(scratchIni);
    if (!missing.isEmpty())
        return _fail(QStringLiteral("%1/%2 lacks %3, which the controller adds when it starts")
                         .arg(m_publicPath, kIniName, missing.join(QStringLiteral(", "))));
    QByteArray content;
    if (!_systemIniContent(scratchIni, content) || !_ensureKeyPair(scratch.path()))
        return false;
    if (!m_server.replaceFile(kSystemIniName, content, kOwnerOnly))
        return _fail(m_server.errorText());
    return true;
}

// The public ini's text, with the system scope's credential salt when the
// system scope's database was salted with it; otherwise the public one
// holds, and a public database copied over later matches it.
bool SystemScopeCopy::_systemIniContent(const QString &scratch, QByteArray &content)
{
    content = readScratch(scratch);
    if (!m_server.contains(kDatabaseName))
        return true;
    bool missing = false;
    const OpenFile existing = m_server.openFile(kSystemIniName, {kSettingsLimit, -1}, &missing);
    QByteArray existingText;
    if (!existing.isOpen())
        return missing || _fail(m_server.errorText());
    if (!m_server.read(existing, existingText))
        return _fail(m_server.errorText());
    const QString existingIni = QFileInfo(scratch).dir().filePath(QStringLiteral("system.ini"));
    if (!writeScratch(existingIni, existingText))
        return _fail(QStringLiteral("No scratch file for %1").arg(kSystemIniName));
    const QByteArray salt = SystemSettings::storedCredentialSalt(existingIni);
    if (salt.isEmpty() || salt == SystemSettings::storedCredentialSalt(scratch))
        return true;
    if (!SystemSettings::storeCredentialSalt(scratch, salt))
        return _fail(QStringLiteral("The system scope's credential salt cannot be kept"));
    content = readScratch(scratch);
    return true;
}

// A key pair once the system scope has none: the user's public one, else a
// new one. A system scope's pair that is not the user's public pair byte for
// byte is replaced by it, so whose pair the service has is told by the pair
// itself: a takeover that failed half-way leaves nothing that the owner's
// next copy does not put back. One that finds the user without a pair keeps
// the system scope's.
bool SystemScopeCopy::_ensureKeyPair(const QString &scratch)
{
    FolderDescriptor ssl;
    if (!ssl.openBelow(m_server, kSslName, -1, true))
        return _fail(ssl.errorText());
    const bool hasPair = ssl.holdsRegularFile(kCertName) && ssl.holdsRegularFile(kKeyName);
    QByteArray cert;
    QByteArray key;
    bool found = false;
    if (!_callerKeyPair(cert, key, found))
        return false;
    if (!found && hasPair)
        return true;
    if (found && hasPair && _holdsPair(ssl, cert, key))
        return true;
    if (!found && !_newKeyPair(scratch, cert, key))
        return false;
    if (!ssl.replaceFile(kCertName, cert, kReadable) || !ssl.replaceFile(kKeyName, key, kOwnerOnly))
        return _fail(ssl.errorText());
    return true;
}

// Whether the system scope's ssl folder holds exactly this pair; a file
// that cannot be read as one of the pair does not.
bool SystemScopeCopy::_holdsPair(FolderDescriptor &ssl, const QByteArray &cert,
                                 const QByteArray &key)
{
    const FolderDescriptor::FileRule rule{kSettingsLimit, -1};
    const OpenFile certFile = ssl.openFile(kCertName, rule);
    const OpenFile keyFile = ssl.openFile(kKeyName, rule);
    QByteArray heldCert;
    QByteArray heldKey;
    return certFile.isOpen() && keyFile.isOpen() && ssl.read(certFile, heldCert)
           && ssl.read(keyFile, heldKey) && heldCert == cert && heldKey == key;
}

bool SystemScopeCopy::_newKeyPair(const QString &scratch, QByteArray &cert, QByteArray &key)
{
    const QString certFile = scratch + QLatin1Char('/') + kCertName;
    const QString keyFile = scratch + QLatin1Char('/') + kKeyName;
    QString error;
    if (!CertificateGenerator::generate(certFile, keyFile, &error))
        return _fail(QStringLiteral("No key pair can be made for the service: %1").arg(error));
    cert = readScratch(certFile);
    key = readScratch(keyFile);
    return true;
}

// The user's key pair in ssl/ of the public folder; `found` false when the
// folder or one of the two files is not there at all.
bool SystemScopeCopy::_callerKeyPair(QByteArray &cert, QByteArray &key, bool &found)
{
    found = false;
    FolderDescriptor ssl;
    if (!m_public.contains(kSslName))
        return true;
    if (!ssl.openBelow(m_public, kSslName, qint64(m_caller), false))
        return _fail(ssl.errorText());
    const FolderDescriptor::FileRule rule{kSettingsLimit, qint64(m_caller)};
    bool certMissing = false;
    bool keyMissing = false;
    const OpenFile certFile = ssl.openFile(kCertName, rule, &certMissing);
    if (!certFile.isOpen() && !certMissing)
        return _fail(ssl.errorText());
    const OpenFile keyFile = ssl.openFile(kKeyName, rule, &keyMissing);
    if (!keyFile.isOpen() && !keyMissing)
        return _fail(ssl.errorText());
    if (certMissing || keyMissing)
        return true;
    if (!ssl.read(certFile, cert) || !ssl.read(keyFile, key))
        return _fail(ssl.errorText());
    found = true;
    return true;
}

SystemScopeCopy::DatabaseResult SystemScopeCopy::copyDatabase()
{
    if (!_openFolders())
        return DatabaseResult::Failed;
    if (m_server.contains(kDatabaseName))
        return DatabaseResult::SystemScopeHasOne;
    if (!m_public.contains(kDatabaseName)) {
        _fail(QStringLiteral("%1/%2 does not exist").arg(m_publicPath, kDatabaseName));
        return DatabaseResult::PublicScopeHasNone;
    }
    for (int attempt = 1; attempt <= kDatabaseAttempts; ++attempt) {
        bool changed = false;
        if (_copyDatabaseOnce(changed))
            return DatabaseResult::Copied;
        if (!changed)
            return DatabaseResult::Failed;
        QThread::msleep(kDatabaseRetryMs);
    }
    _fail(QStringLiteral("%1/%2 kept changing while it was copied; close the management program "
                         "and try again")
              .arg(m_publicPath, kDatabaseName));
    return DatabaseResult::Failed;
}

// Copies the database and its write-ahead log as they are, and keeps the
// copy only when neither changed meanwhile (`changed` tells that case).
// Each is copied up to the size the free-space check counted, never
// beyond: one that grew or shrank since fails its copy as changed.
// Root copies the bytes and never opens the user's file as a database.
bool SystemScopeCopy::_copyDatabaseOnce(bool &changed)
{
    changed = false;
    const FolderDescriptor::FileRule rule{kDatabaseLimit, qint64(m_caller)};
    const OpenFile database = m_public.openFile(kDatabaseName, rule);
    if (!database.isOpen())
        return _fail(m_public.errorText());
    bool noLog = false;
    const OpenFile log = m_public.openFile(kDatabaseLogName, rule, &noLog);
    if (!log.isOpen() && !noLog)
        return _fail(m_public.errorText());
    // Stamped before the sizes are taken: a write in between shows as a change.
    const QByteArray databaseStamp = database.stamp();
    const QByteArray logStamp = log.stamp();
    const qint64 databaseSize = database.size();
    const qint64 logSize = log.isOpen() ? log.size() : 0;
    if (!_roomForCopy(databaseSize + logSize))
        return false;
    if (m_beforeDatabaseCopy)
        m_beforeDatabaseCopy();

    QByteArray newDatabase;
    QByteArray newLog;
    QByteArray databaseCopied;
    QByteArray logCopied;
    const auto discardCopies = [&] {
        m_server.discardNewFile(newDatabase);
        if (log.isOpen())
            m_server.discardNewFile(newLog);
    };
    bool copied = m_server.copyToNewFile(database, databaseSize, kDatabaseName, kOwnerOnly,
                                         newDatabase, databaseCopied);
    if (copied && log.isOpen()
        && !m_server.copyToNewFile(log, logSize, kDatabaseLogName, kOwnerOnly, newLog, logCopied)) {
        m_server.discardNewFile(newDatabase);
        copied = false;
    }
    if (!copied) {
        changed = database.stamp() != databaseStamp || log.stamp() != logStamp;
        return _fail(m_server.errorText());
    }
    if (m_afterDatabaseCopy)
        m_afterDatabaseCopy();
    changed = !_unchanged(database, databaseStamp, databaseSize, databaseCopied)
              || (log.isOpen() && !_unchanged(log, logStamp, logSize, logCopied));
    if (changed) {
        discardCopies();
        return false;
    }
    // A log or index left from another database must not be applied to this one.
    const bool placed = m_server.removeFile(kDatabaseIndexName) && m_server.removeFile(kDatabaseLogName)
                        && (!log.isOpen() || m_server.renameNewFile(newLog, kDatabaseLogName))
                        && m_server.renameNewFile(newDatabase, kDatabaseName);
    if (!placed) {
        discardCopies();
        return _fail(m_server.errorText());
    }
    return true;
}

// Whether `file` still holds what was copied of it. Its stamp alone does
// not tell: a write that keeps the size within one tick of the file
// system's clock (coarse on many kernels) leaves it as it was, and SQLite
// writes the database in place at its size. So the file is read again,
// from the same descriptor, once both files were copied; a copy of the
// database and its log from different moments fails as changed.
bool SystemScopeCopy::_unchanged(const OpenFile &file, const QByteArray &stamp, qint64 size,
                                 const QByteArray &copied)
{
    return file.stamp() == stamp && file.digest(size) == copied;
}

// Whether the system scope's file system holds a copy of `size` bytes and
// still has the margin free; sizes as the files state them, so a sparse
// database counts whole, as its copy takes it.
bool SystemScopeCopy::_roomForCopy(qint64 size)
{
    qint64 free = 0;
    if (!m_server.freeSpace(free))
        return _fail(m_server.errorText());
    const qint64 margin = std::max(kFreeSpaceMargin, size / 100 * kFreeSpaceMarginPercent);
    if (free >= size + margin)
        return true;
    return _fail(
        QStringLiteral("The database copy needs %1 bytes, and %2 has only %3 bytes free (%4 bytes "
                       "must stay free besides the copy)")
            .arg(QString::number(size), m_server.path(), QString::number(free),
                 QString::number(margin)));
}
