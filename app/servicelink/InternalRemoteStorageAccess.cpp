/*
 * Makes each authentication record a copy in which an empty name or credential becomes the private
 * user's, and the private user's session token is always set.
 */
#include "app/servicelink/InternalRemoteStorageAccess.h"

#include "model/UserData.h"
#include "server/PrivateUserCredentials.h"

namespace __ServiceHandler {

InternalRemoteStorageAccess::InternalRemoteStorageAccess(const QString &host)
    : RemoteStorageAccess(host)
{
}

InternalRemoteStorageAccess::~InternalRemoteStorageAccess() = default;

void InternalRemoteStorageAccess::setAuthenticateUserData(const pDataObj &user)
{
    // A new record is built, so the caller's record is left as it is. A null user gives a record
    // made only of private-user values.
    auto copy = QSharedPointer<UserData>::create();
    if (user)
        copy->copyValues(*user);
    const UserCredentialPair privateUser = PrivateUserCredentials();
    if (copy->value(UserData::e_user_name).isEmpty())
        copy->setValue(UserData::e_user_name, privateUser.userName);
    if (copy->value(UserData::e_credential).isEmpty())
        copy->setValue(UserData::e_credential, privateUser.credential);
    // The token overwrites any extension1 value the caller's record had.
    copy->setValue(UserData::e_extension1, m_privateUserToken);
    RemoteStorageAccess::setAuthenticateUserData(copy);
}

}
