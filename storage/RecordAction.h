#pragma once

#include "model/DataSetItem.h"

#include <QSqlDatabase>
#include <QString>

class DataObj;
class Ownership;
class UserData;

// One write item applied on behalf of an actor in a name space: who may do
// it, which row it means and its result code. The row writers then change
// the tables. Every lookup and write of one item runs in one write
// transaction, and a lookup that fails stops the item with -1.
class RecordAction
{
public:
    RecordAction(const QSqlDatabase &db, const QString &nameSpace, int actorClass,
                 const QString &actor);

    int run(const DataSetItem &item);

private:
    int _dispatch(int opt, DataObj &record);
    int _user(int opt, UserData &user);
    int _writeUser(UserData &user);
    int _userRightsRefusal(const UserData &user, const UserData *stored) const;
    int _groupOrDevice(int kind, int opt, DataObj &record);
    int _checkStoredRow(int kind, qlonglong dn, const QString &nameSpace, const QString &actor);
    int _applyGroupOrDevice(int kind, int opt, DataObj &record, bool isNew,
                            const QString &nameSpace);
    int _ownership(int opt, Ownership &tie);
    int _checkOwnership(const QString &ownerTag, const QString &memberTag, const QString &owner,
                        const QString &actor);
    int _applyOwnership(int opt, Ownership &tie);

    bool _isPrivateUser(const QString &name) const;
    void _logNoPrivilege(const char *which) const;

    QSqlDatabase m_db;
    const QString m_nameSpace;
    const int m_actorClass;
    const QString m_actor;
};
