#pragma once

#include "model/DataObj.h"
#include "model/DataSetItem.h"
#include "model/UserData.h"

#include <QString>

class LocalStorageAccessHelperBase;

// What a data-path request may see and do, decided on the caller's stored
// record, never on a token's prefix alone.
class CallerRights
{
public:
    CallerRights() = delete;

    // A user record of the power user's class, 99 (written as a number).
    static bool isPowerUserRecord(const pDataObj &user);
    // The built-in private user or a user of class 99.
    static bool isPrivilegedRecord(const pDataObj &user);

    // 0 when the Basic credentials belong to the private user or the power
    // user; -6 for any other valid login; -8 for an unknown user or a wrong
    // password; other lookup failures as the storage reports them.
    static int requirePrivileged(LocalStorageAccessHelperBase &helper,
                                 const UserCredentialPair &credentials);

    // Whether stored credentials may be sent to this caller: a session on
    // the system token, the private user or the power user.
    static bool seesCredentials(LocalStorageAccessHelperBase &helper,
                                const UserCredentialPair &credentials, const QString &token);

    // Empties `credential` of every user record.
    static void blankCredentials(const DataObjList &records);
    static void blankCredentials(const DataSetItemList &items);
};
