#pragma once

#include "common/ConfigHandler.h"
#include "model/UserData.h"
#include "storage/LocalStorage.h"
#include "storage/LocalStorageAccess.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>
#include <QVariant>

// The judge of the local-mode journeys: the database file itself, read
// through a connection of its own, and the storage's authentication.
class LocalDatabase
{
public:
    LocalDatabase() : m_name(QUuid::createUuid().toString())
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(ConfigHandler::dataDbPath());
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        db.open();
    }
    ~LocalDatabase() { QSqlDatabase::removeDatabase(m_name); }

    // The number of rows; -1 when the query fails.
    int count(const QString &table, const QString &where = QString(), const QVariantList &values = {}) const
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        query.prepare(QStringLiteral("SELECT count(*) FROM %1%2").arg(table, where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where));
        for (const QVariant &value : values)
            query.addBindValue(value);
        return query.exec() && query.next() ? query.value(0).toInt() : -1;
    }
    int ownedBy(const QString &table, const QString &owner) const
    {
        return count(table, QStringLiteral("owner = ?"), {owner});
    }
    // A column of a user's row; a null text when there is no such user.
    QString user(const QString &name, const QString &column) const
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        query.prepare(QStringLiteral("SELECT %1 FROM PyloUser WHERE user_name = ?").arg(column));
        query.addBindValue(name);
        return query.exec() && query.next() ? query.value(0).toString() : QString();
    }
    QString user(const QString &name, UserData::Key key) const
    {
        static const char *const columns[] = {"user_name", "credential", "profile", "last_login",
                                              "login_info", "user_class", "extension1"};
        return user(name, QLatin1String(columns[key]));
    }
    // The DN of a shared group.
    QString groupDn(const QString &name) const
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        query.prepare(QStringLiteral("SELECT DN FROM PyloGroup WHERE group_name = ? AND owner = ?"));
        query.addBindValue(name);
        query.addBindValue(QString::fromLatin1(LocalStorage::kPrivateUserName));
        return query.exec() && query.next() ? query.value(0).toString() : QString();
    }

    // The storage's answer to a login: 0, or its refusal.
    static int logIn(const QString &name, const QString &password)
    {
        LocalStorageAccess access;
        int status = 1;
        access.accessCtx()->setResultCallback({[](void *out, const DataGetRequest &, int error) {
                                                   *static_cast<int *>(out) = error;
                                               },
                                               &status});
        if (access.authenticate(name, password) != 0)
            return -1;
        access.accessCtx()->execute(0);
        return status;
    }

private:
    QString m_name;
};
