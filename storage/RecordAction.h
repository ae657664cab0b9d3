#pragma once

#include "model/DataSetItem.h"
#include "storage/AccessDataReader.h"

#include <QHash>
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
    bool _actingOn(const QString &owner, QString *actor, QString *nameSpace,
                   QString *rowOwner) const;
    int _newRowRefusal(int kind, int opt, const DataObj &record, const QString &nameSpace,
                       const QString &actor);
    int _existingRowRefusal(int kind, int opt, const DataObj &record, const QString &nameSpace,
                            const QString &actor);
    int _storedRowRefusal(int kind, const AccessDataReader::StoredRow &row,
                          const QString &nameSpace, const QString &actor);
    int _deleteAllRefusal(int kind, const QString &owner, const QString &nameSpace,
                          const QString &actor);
    int _applyGroupOrDevice(int kind, int opt, DataObj &record, bool isNew,
                            const QString &nameSpace);
    int _findName(int kind, const QString &name, const QString &nameSpace, qlonglong *dn);
    int _ownership(int opt, Ownership &tie);
    int _checkOwnership(const QString &ownerTag, const QString &memberTag, const QString &owner,
                        const QString &actor);
    int _ownershipRefusal(int authority, const QString &owner, const QString &actor);
    int _removableOwnership(const Ownership &tie, const QString &actor, qlonglong *dn);
    int _applyOwnership(int opt, Ownership &tie, const QString &actor);
    // The stored class of a row owner (looked up once per action); false
    // when the lookup failed.
    bool _ownerClass(const QString &owner, int *ownerClass);

    bool _isPrivateUser(const QString &name) const;
    void _logNoPrivilege(const char *which) const;

    QSqlDatabase m_db;
    const QString m_nameSpace;
    const int m_actorClass;
    const QString m_actor;
    QHash<QString, int> m_ownerClasses;
};
