#pragma once

#include "server/StorageAccessHelper.h"

#include <QStringList>

// The storage access helper over the local storage adds the operations it
// runs as the built-in private user and the power-user operations.
class LocalStorageAccessHelperBase : public StorageAccessHelper
{
public:
    // All users, or those the filter (may be null) lets through.
    virtual int readAsPrivateUser(QList<pDataObj> *results, const DataFilter *filter) = 0;
    // The stored record of one user.
    virtual int readUserAsPrivateUser(const QString &name, pDataObj *user) = 0;
    virtual int deleteUser(const QString &name) = 0;
    // Deletes each named user with all its groups, devices and ownerships;
    // appends one status per name to results when given.
    virtual int DeleteUserAndAllData(const QStringList &names, QList<int> *results) = 0;
    // Creates the power user; the data already stored stays as it is.
    virtual int createPowerUser(const QString &name, const QString &password) = 0;
    // Null when there is no power user.
    virtual pDataObj powerUser() = 0;
    // Whether the user's class may read (or write) data; status, when given,
    // receives the status of the user lookup.
    virtual bool isAccessAllowed(const UserCredentialPair &credentials, bool read, int *status) = 0;
    // Empty when there is no power user.
    virtual QString powerUserName() = 0;
    virtual bool isPowerUser(const QString &name) = 0;
};
