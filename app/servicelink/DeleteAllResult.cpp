/*
 * Queues a delete of all the caller's data. Local mode calls the local helper with the item's
 * credentials, token and policy check; service mode queues the access's delete-all request with
 * the delete time-out.
 */
#include "app/servicelink/DeleteAllResult.h"

#include "server/LocalStorageAccessHelper.h"

namespace __SequentialStorageAccessHelper {

DeleteAllResult::DeleteAllResult(const QString &hints)
    : WriteResult(hints, StorageAccessHelper::OptAuthAndDeleteAll())
{
}

int DeleteAllResult::runLocal(LocalStorageAccessHelper &helper)
{
    return helper.AuthAndDeleteAll(credentials, &codes, token, checkPolicy);
}

int DeleteAllResult::queueRemote(DataStorageAccess &access)
{
    return access.deleteAllData();
}

int DeleteAllResult::remoteTimeout() const
{
    return kDeleteTimeout;
}

}
