#pragma once

#include "server/StorageAccessHelper.h"

#include <QStringList>

// The storage helper of the management pages: asynchronous operations only,
// including those that run as the built-in private user.
class SequentialStorageAccessHelperBase : public StorageAccessHelper
{
public:
    // All users as the private user, through the filter (may be null).
    virtual pAsyncResult readAsPrivateUser(const DataFilter *filter) = 0;
    virtual pAsyncResult readUserAsPrivateUser(const QString &name) = 0;
    virtual pAsyncResult deleteUser(const QString &name) = 0;
    // Deletes each named user with all its groups, devices and ownerships.
    virtual pAsyncResult DeleteUserAndAllData(const QStringList &names) = 0;
    virtual pAsyncResult createPowerUser(const QString &name, const QString &password) = 0;
    // The users of class 99.
    virtual pAsyncResult readPowerUser() = 0;
};
