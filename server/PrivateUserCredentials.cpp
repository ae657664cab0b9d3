/*
 * Builds the private user's login from the storage's fixed user name and the configured password.
 */
#include "server/PrivateUserCredentials.h"

#include "common/SystemSettings.h"
#include "storage/LocalStorage.h"

UserCredentialPair PrivateUserCredentials()
{
    return {QString::fromLatin1(LocalStorage::kPrivateUserName),
            SystemSettings::privateUserPassword()};
}
