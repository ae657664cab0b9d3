/*
 * A read item fixed to the read-user-data option; ReadResult does all the work.
 */
#include "app/servicelink/GetUserResult.h"

namespace __SequentialStorageAccessHelper {

GetUserResult::GetUserResult(const QString &hints)
    : ReadResult(hints, StorageAccessHelper::OptAuthAndGetUserData())
{
}

}
