/*
 * Builds a read result for authenticating and getting user data, with the given hints.
 */
#include "app/GetUserResult.h"

namespace __SequentialStorageAccessHelper {

GetUserResult::GetUserResult(const QString &hints)
    : ReadResult(hints, StorageAccessHelper::OptAuthAndGetUserData())
{
}

}
