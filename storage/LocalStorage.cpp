#include "storage/LocalStorage.h"

#include "common/ConfigHandler.h"
#include "common/SystemSettings.h"
#include "model/DataFilter.h"
#include "model/UserData.h"
#include "storage/AccessDataReader.h"
#include "storage/Credential.h"
#include "storage/DatabaseFileCheck.h"
#include "storage/LocalStorageSchema.h"
#include "storage/RecordAction.h"
#include "storage/SqlErrorText.h"
#include "storage/SqliteHandle.h"
#include "storage/ThreadConnections.h"
#include "storage/UserReader.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <mutex>

namespace {
std::atomic_int g_busyTimeoutMs{5000};
std::mutex g_instanceMutex;
LocalStorage *g_instance = nullptr;
QString g_databasePath;

// A stored credential works as its user's password: a new database file is
// made owner-only before SQLite opens it, and SQLite gives its journal the
// database's mode. Where it cannot be made, the open reports why.
void createOwnerOnly(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner);
}

// SQLite counts every allocation under one process-wide mutex, and the
// driver reads each text column through an allocation: readers on their
// own connections queued there, 8 of them reading less than one alone. The
// counts are used nowhere. SQLite takes this only before its first use in
// the process; later it refuses and keeps counting.
void stopAllocationCounting()
{
    static const bool stopped = [] {
        if (sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK)
            return true;
        qDebug() << "LocalStorage: SQLite was in use already; it keeps counting allocations";
        return false;
    }();
    Q_UNUSED(stopped)
}

UserData privateUserRow(const QString &credential)
{
    UserData user;
    user.setValue(UserData::e_user_name, QString::fromLatin1(LocalStorage::kPrivateUserName));
    user.setValue(UserData::e_credential, credential);
    user.setValue(UserData::e_user_class, QStringLiteral("0"));
    return user;
}
}

namespace {
// The account whose rights access() checks, by name where it has one.
QString accountName()
{
    passwd entry;
    passwd *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(::getuid());
}

// SQLite opens a file it may not write read-only without a word, and writes
// its journal beside it: both must be writable for a database to be used.
QString writeProblem(const QString &path)
{
    const QFileInfo file(path);
    const QString advice =
        QStringLiteral(" for the account \"%1\": make it writable for that account")
            .arg(accountName());
    if (file.exists() && ::access(QFile::encodeName(path).constData(), W_OK) != 0)
        return QStringLiteral("the database file \"%1\" is read-only").arg(path) + advice;
    // A missing folder is left to the open, which fails and says so.
    const QString folder = file.absolutePath();
    if (QFileInfo::exists(folder) && ::access(QFile::encodeName(folder).constData(), W_OK) != 0)
        return QStringLiteral("the database folder \"%1\" is not writable").arg(folder) + advice;
    return QString();
}
}

LocalStorage::LocalStorage(const QString &databasePath)
    : LocalStorage(databasePath, privateUserCredential())
{
}

LocalStorage::LocalStorage(const QString &databasePath, const QString &privateCredential)
    : m_id(ThreadConnections::registerEngine()), m_path(databasePath)
{
    if (m_path.isEmpty()) {
        m_startError = QStringLiteral("no database path");
    } else if (privateCredential.isEmpty()) {
        m_startError = QStringLiteral("no private-user credential (credential salt or private-user "
                                      "password missing)");
    } else if (const QString problem = writeProblem(m_path); !problem.isEmpty()) {
        m_startError = problem;
        m_notWritable = true;
    } else {
        stopAllocationCounting();
        createOwnerOnly(m_path);
        _start(privateCredential);
    }
}

void LocalStorage::_start(const QString &privateCredential)
{
    // Nothing may write to the file before it passed the check: not even
    // the close of a connection, which merges the write-ahead log into it.
    DatabaseFileCheck check(m_path, g_busyTimeoutMs);
    const DatabaseFileCheck::Result checked = check.run();
    if (checked == DatabaseFileCheck::Result::Unusable) {
        m_startError = check.error();
        return;
    }
    QSqlDatabase db = _openConnection();
    if (!db.isOpen()) {
        m_startError = QStringLiteral("cannot open the database");
        return;
    }
    LocalStorageSchema schema(db);
    m_ready = schema.ensure(privateUserRow(privateCredential),
                            checked == DatabaseFileCheck::Result::Usable);
    m_startError = schema.error();
    if (m_ready)
        m_privateCredential = privateCredential;
}

LocalStorage::~LocalStorage()
{
    ThreadConnections::unregisterEngine(m_id);
}

LocalStorage *LocalStorage::instance()
{
    std::lock_guard<std::mutex> guard(g_instanceMutex);
    if (!g_instance) {
        if (g_databasePath.isEmpty())
            g_databasePath = ConfigHandler::dataDbPath();
        g_instance = new LocalStorage(g_databasePath);
    }
    return g_instance;
}

bool LocalStorage::release()
{
    std::lock_guard<std::mutex> guard(g_instanceMutex);
    g_databasePath.clear();
    if (!g_instance)
        return false;
    delete g_instance;
    g_instance = nullptr;
    return true;
}

bool LocalStorage::setDatabasePath(const QString &path)
{
    std::lock_guard<std::mutex> guard(g_instanceMutex);
    if (path.isEmpty() || !g_databasePath.isEmpty())
        return false;
    g_databasePath = path;
    return true;
}

QString LocalStorage::databasePath()
{
    std::lock_guard<std::mutex> guard(g_instanceMutex);
    return g_databasePath;
}

QString LocalStorage::privateUserCredential()
{
    // Without a salt every stored credential would be unsalted; without a
    // password the private user would have none.
    const QString password = SystemSettings::privateUserPassword();
    if (SystemSettings::credentialSalt().isEmpty() || password.isEmpty())
        return QString();
    return makeCredential(QString::fromLatin1(kPrivateUserName), password, QStringLiteral("0"));
}

bool LocalStorage::followsPrivateUserPassword() const
{
    const QString credential = privateUserCredential();
    std::lock_guard<std::mutex> guard(m_privateCredentialMutex);
    return credential == m_privateCredential;
}

bool LocalStorage::followPrivateUserPassword()
{
    const QString credential = privateUserCredential();
    if (credential.isEmpty())
        return false;
    QString error;
    if (!LocalStorageSchema::matchPrivateCredential(connection(), privateUserRow(credential),
                                                    &error)) {
        qWarning().noquote() << "LocalStorage:" << error;
        return false;
    }
    std::lock_guard<std::mutex> guard(m_privateCredentialMutex);
    m_privateCredential = credential;
    return true;
}

QSqlDatabase LocalStorage::connection() const
{
    if (!m_ready)
        return QSqlDatabase();
    const QString name = ThreadConnections::connectionName(m_id);
    if (!name.isEmpty())
        return QSqlDatabase::database(name, false);
    return _openConnection();
}

void LocalStorage::setBusyTimeout(int milliseconds)
{
    g_busyTimeoutMs = milliseconds;
}

bool LocalStorage::setFlushedCommits(const QSqlDatabase &db, bool flushed)
{
    // With the write-ahead log, FULL syncs the log at every commit and
    // NORMAL only at checkpoints.
    if (!db.isOpen())
        return false;
    QSqlQuery pragma(db);
    if (pragma.exec(flushed ? QStringLiteral("PRAGMA synchronous = FULL")
                            : QStringLiteral("PRAGMA synchronous = NORMAL")))
        return true;
    qWarning().noquote() << "LocalStorage::setFlushedCommits failed:"
                         << SqlErrorText::of(pragma.lastError());
    return false;
}

QSqlDatabase LocalStorage::_openConnection() const
{
    const QString name = ThreadConnections::newConnectionName(m_id);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(g_busyTimeoutMs.load()));
        if (db.open()) {
            QSqlQuery pragma(db);
            if (!pragma.exec(QStringLiteral("PRAGMA foreign_keys = ON;")))
                qWarning().noquote() << "LocalStorage::_openConnection enableForignKeyConstraint "
                                        "error, cmd PRAGMA foreign_keys = ON; -"
                                     << SqlErrorText::of(pragma.lastError());
            setFlushedCommits(db, true);
            ThreadConnections::adopt(m_id, name);
            return db;
        }
        qWarning().noquote() << "LocalStorage::_openConnection open failed:"
                             << SqlErrorText::of(db.lastError());
    }
    QSqlDatabase::removeDatabase(name);
    return QSqlDatabase();
}

int LocalStorage::readAllUsers(DataObjList &users)
{
    DataObjList found;
    if (UserReader(connection()).loadAllUsers(found) != StorageStatus::Success)
        return StorageStatus::Failed;
    for (const pDataObj &user : found)
        UserReader::normalizeUserProfile(UserData::castDataObj(user));
    users += found;
    return StorageStatus::Success;
}

int LocalStorage::readAllData(DataObjList &records)
{
    return readAllDataFiltered(records, DataFilter());
}

int LocalStorage::privateAction(const DataSetItem &item)
{
    const QString privateUser = QString::fromLatin1(kPrivateUserName);
    return action(privateUser, 0, privateUser, item);
}

int LocalStorage::readUser(const QString &userName, QSharedPointer<UserData> &user)
{
    auto found = QSharedPointer<UserData>::create();
    const int status = UserReader(connection()).loadUser(userName, found.data());
    if (status != StorageStatus::Success)
        return status;
    UserReader::normalizeUserProfile(found.data());
    user = found;
    return StorageStatus::Success;
}

int LocalStorage::readAccessData(const QString &nameSpace, int userClass, const QString &userName,
                                 DataObjList &records)
{
    return readAccessDataFiltered(nameSpace, userClass, userName, records, DataFilter());
}

int LocalStorage::action(const QString &nameSpace, int actorClass, const QString &actor,
                         const DataSetItem &item)
{
    return RecordAction(connection(), nameSpace, actorClass, actor).run(item);
}

int LocalStorage::readUsers(DataObjList &users, const DataFilter &filter)
{
    if (!filter.isKnown())
        return StorageStatus::NotImplemented;
    if (filter.attribute != DataFilter::e_userClass || filter.values.isEmpty())
        return readAllUsers(users);
    if (filter.mode != DataFilter::e_include && filter.mode != DataFilter::e_exclude)
        return StorageStatus::NotImplemented;
    UserReader reader(connection());
    DataObjList selected;
    if (filter.mode == DataFilter::e_include) {
        for (const QString &value : filter.values) {
            bool numeric = false;
            const int userClass = value.toInt(&numeric, 10);
            if (numeric)
                reader.loadUsersOfClass(userClass, selected);
        }
    } else {
        DataObjList all;
        reader.loadAllUsers(all);
        for (const pDataObj &user : all) {
            if (!filter.values.contains(user->value(UserData::e_user_class)))
                selected.append(user);
        }
    }
    if (reader.failed())
        return StorageStatus::Failed;
    for (const pDataObj &user : selected)
        UserReader::normalizeUserProfile(UserData::castDataObj(user));
    users += selected;
    return selected.isEmpty() ? StorageStatus::NotFound : StorageStatus::Success;
}

int LocalStorage::readAccessDataFiltered(const QString &nameSpace, int userClass,
                                         const QString &userName, DataObjList &records,
                                         const DataFilter &filter)
{
    return AccessDataReader(connection()).read({nameSpace, userClass, userName}, filter, records);
}

int LocalStorage::readAccessDataFiltered(const QString &nameSpace, int userClass,
                                         const QString &userName, DataObjSink &sink,
                                         const DataFilter &filter)
{
    const QSqlDatabase db = connection();
    const int status = AccessDataReader(db).read({nameSpace, userClass, userName}, filter, sink);
    // Such a read runs through most of the file and fills the connection's
    // page cache (2 MB); each worker thread has a connection, and a hundred
    // full caches outweighed everything else the service held. The pages
    // come back from the system's file cache at the next read.
    if (sqlite3 *handle = SqliteHandle::of(db))
        sqlite3_db_release_memory(handle);
    return status;
}

int LocalStorage::readAllDataFiltered(DataObjList &records, const DataFilter &filter)
{
    return readAccessDataFiltered(QString(), 0, QString(), records, filter);
}
