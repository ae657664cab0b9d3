#include "storage/LocalStorage.h"

#include "model/UserData.h"
#include "storage/LocalStorageSchema.h"
#include "storage/ThreadConnections.h"

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

namespace {
std::atomic_int g_busyTimeoutMs{5000};

UserData privateUserRow(const QString &credential)
{
    UserData user;
    user.setValue(UserData::e_user_name, QString::fromLatin1(LocalStorage::kPrivateUserName));
    user.setValue(UserData::e_credential, credential);
    user.setValue(UserData::e_user_class, QStringLiteral("0"));
    return user;
}
}

LocalStorage::LocalStorage(const QString &databasePath, const QString &privateUserCredential)
    : m_id(ThreadConnections::registerEngine()), m_path(databasePath)
{
    if (m_path.isEmpty()) {
        m_startError = QStringLiteral("no database path");
    } else if (QSqlDatabase db = _openConnection(); !db.isOpen()) {
        m_startError = QStringLiteral("cannot open the database");
    } else {
        LocalStorageSchema schema(db);
        m_ready = schema.ensure(privateUserRow(privateUserCredential));
        m_startError = schema.error();
    }
    if (!m_ready)
        qWarning().noquote() << "LocalStorage::LocalStorage database not usable:" << m_startError;
}

LocalStorage::~LocalStorage()
{
    ThreadConnections::unregisterEngine(m_id);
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
