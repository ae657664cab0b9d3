#include "storage/LocalStorage.h"

#include "common/ConfigHandler.h"
#include "common/SystemSettings.h"
#include "model/UserData.h"
#include "storage/Credential.h"
#include "storage/LocalStorageSchema.h"
#include "storage/ThreadConnections.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

#include <mutex>

namespace {
std::atomic_int g_busyTimeoutMs{5000};
std::mutex g_instanceMutex;
LocalStorage *g_instance = nullptr;
QString g_databasePath;

UserData privateUserRow(const QString &credential)
{
    UserData user;
    user.setValue(UserData::e_user_name, QString::fromLatin1(LocalStorage::kPrivateUserName));
    user.setValue(UserData::e_credential, credential);
    user.setValue(UserData::e_user_class, QStringLiteral("0"));
    return user;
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
        m_startError = QStringLiteral("no private-user credential (credential salt missing)");
    } else if (QSqlDatabase db = _openConnection(); !db.isOpen()) {
        m_startError = QStringLiteral("cannot open the database");
    } else {
        LocalStorageSchema schema(db);
        m_ready = schema.ensure(privateUserRow(privateCredential));
        m_startError = schema.error();
    }
    if (!m_ready)
        qWarning().noquote() << "LocalStorage::LocalStorage database not usable:" << m_startError;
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
    // Without a salt every stored credential would be unsalted.
    if (SystemSettings::credentialSalt().isEmpty())
        return QString();
    return makeCredential(QString::fromLatin1(kPrivateUserName),
                          SystemSettings::privateUserPassword(), QStringLiteral("0"));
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
                                     << pragma.lastError().text();
            ThreadConnections::adopt(m_id, name);
            return db;
        }
        qWarning().noquote() << "LocalStorage::_openConnection open failed:" << db.lastError().text();
    }
    QSqlDatabase::removeDatabase(name);
    return QSqlDatabase();
}
