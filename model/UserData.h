/*
 * Declares the user record, keyed by UserDataKey::Key under the type name "User", with a cast from
 * a generic data object and a reader of the user's name and credential pair.
 */
#pragma once

#include "model/DataObjVal.h"

struct UserCredentialPair
{
    QString userName;
    QString credential;
};

class UserDataKey
{
public:
    enum Key {
        e_user_name,
        e_credential,
        e_profile,
        e_last_login,
        e_login_info,
        e_user_class,
        e_extension1,
    };
    // 0 "Local User", 1 "AD User", 2 "AD Group"; anything else the null text.
    static QString userClassName(int loginKind);
};

class UserData : public DataObjVal<UserDataKey::Key>, public UserDataKey
{
public:
    static constexpr const char *kTypeName = "User";
    UserData();

    static UserData *castDataObj(const pDataObj &obj);
    static UserCredentialPair credentialPair(const pDataObj &obj);
};
