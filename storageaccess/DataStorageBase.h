#pragma once

#include "model/DataObj.h"
#include "model/DataSetItem.h"
#include "storageaccess/DataStorageErr.h"

#include <QSharedPointer>
#include <QString>

class UserData;

// The abstract storage engine. LocalStorage is its implementation. Every
// operation answers a storage status code: 0 or a positive value for
// success, a negative code for failure. Reads append to the list they are given.
class DataStorageBase : public DataStorageErr
{
public:
    virtual ~DataStorageBase() = default;

    // Every user of the database, profiles normalised.
    virtual int readAllUsers(DataObjList &users) = 0;
    // Every group, device and ownership, unchecked.
    virtual int readAllData(DataObjList &records) = 0;
    // action() as the built-in private user in the shared name space.
    virtual int privateAction(const DataSetItem &item) = 0;
    // One user by name, profile normalised; `user` is replaced only on success.
    virtual int readUser(const QString &userName, QSharedPointer<UserData> &user) = 0;
    // The groups, devices and ownerships a reader may see in a name space.
    virtual int readAccessData(const QString &nameSpace, int userClass, const QString &userName,
                               DataObjList &records) = 0;
    // Applies one write item on behalf of an actor in a name space.
    virtual int action(const QString &nameSpace, int actorClass, const QString &actor,
                       const DataSetItem &item) = 0;
};
