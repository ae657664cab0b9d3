/*
 * Decides from the caller's stored user record whether the caller is privileged: either class 99
 * or the built-in private user. requirePrivileged and seesCredentials authenticate through the
 * storage helper and then apply that test. blankCredentials strips stored credentials from user
 * records.
 */
#include "server/CallerRights.h"

#include "server/LocalStorageAccessHelperBase.h"
#include "server/SessionTokens.h"

#include "model/StatusCodes.h"
#include "storage/Authority.h"
#include "storage/LocalStorage.h"

bool CallerRights::isPowerUserRecord(const pDataObj &user)
{
    const UserData *record = UserData::castDataObj(user);
    if (!record)
        return false;
    bool isNumber = false;
    // A class that does not parse as an integer, such as an empty value, never counts as the power
    // user.
    const int userClass = record->value(UserData::e_user_class).toInt(&isNumber);
    return isNumber && userClass == Authority::kPowerUserClass;
}

bool CallerRights::isPrivilegedRecord(const pDataObj &user)
{
    const UserData *record = UserData::castDataObj(user);
    // Records that are not users are never privileged, and the private user is recognised by its
    // name alone.
    return record
           && (isPowerUserRecord(user)
               || record->value(UserData::e_user_name)
                      == QLatin1String(LocalStorage::kPrivateUserName));
}

int CallerRights::requirePrivileged(LocalStorageAccessHelperBase &helper,
                                    const UserCredentialPair &credentials)
{
    pDataObj caller;
    const int status = helper.AuthAndGetUserData(credentials, &caller);
    // An unknown name answers like a wrong password, so names cannot be probed.
    if (status == StorageStatus::NotFound)
        return StorageStatus::Unauthorized;
    if (status != StorageStatus::Success)
        return status;
    return isPrivilegedRecord(caller) ? StorageStatus::Success : StorageStatus::Forbidden;
}

bool CallerRights::seesCredentials(LocalStorageAccessHelperBase &helper,
                                   const UserCredentialPair &credentials, const QString &token)
{
    // The system token grants sight without any login check.
    if (token == systemToken())
        return true;
    pDataObj caller;
    // Any failed login, whatever its status, simply denies.
    return helper.AuthAndGetUserData(credentials, &caller) == StorageStatus::Success
           && isPrivilegedRecord(caller);
}

void CallerRights::blankCredentials(const DataObjList &records)
{
    for (const pDataObj &record : records) {
        // Records that are not users are left unchanged.
        if (UserData *user = UserData::castDataObj(record))
            user->setValueAt(UserData::e_credential, QString());
    }
}

void CallerRights::blankCredentials(const DataSetItemList &items)
{
    for (const DataSetItem &item : items) {
        if (UserData *user = UserData::castDataObj(item.data))
            user->setValueAt(UserData::e_credential, QString());
    }
}
