/*
 * Deletes the listed user names with all their data. Local mode hands the names and the item's
 * codes list to the local helper; service mode queues one delete-users request with the delete
 * time-out.
 */
#include "app/servicelink/DeleteUserAndAllDataResult.h"

#include "server/LocalStorageAccessHelper.h"

namespace __SequentialStorageAccessHelper {

DeleteUserAndAllDataResult::DeleteUserAndAllDataResult(const QString &hints)
    : WriteResult(hints, StorageAccessHelper::OptDeleteUserAndAllData())
{
}

int DeleteUserAndAllDataResult::runLocal(LocalStorageAccessHelper &helper)
{
    return helper.DeleteUserAndAllData(names, &codes);
}

int DeleteUserAndAllDataResult::queueRemote(DataStorageAccess &access)
{
    return access.deleteUsers(names);
}

int DeleteUserAndAllDataResult::remoteTimeout() const
{
    return kDeleteTimeout;
}

}
