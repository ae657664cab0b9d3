/*
 * Sets up the user record's seven keys, names the three login kinds, and reads a user's name and
 * credential from a generic data object.
 */
#include "model/UserData.h"

namespace {
const DataKeyDef kUserKeys[] = {
    {"user_name", ""},  {"credential", ""},          {"profile", ""},   {"last_login", ""},
    {"login_info", "Local User"}, {"user_class", "2"}, {"extension1", ""},
};
}

QString UserDataKey::userClassName(int loginKind)
{
    switch (loginKind) {
    case 0:
        return QStringLiteral("Local User");
    case 1:
        return QStringLiteral("AD User");
    case 2:
        return QStringLiteral("AD Group");
    default:
        return QString();
    }
}

UserData::UserData() : DataObjVal(kTypeName, kUserKeys) {}

UserData *UserData::castDataObj(const pDataObj &obj) { return castDataObjAs<UserData>(obj); }

UserCredentialPair UserData::credentialPair(const pDataObj &obj)
{
    const UserData *user = castDataObj(obj);
    // An object that is not a UserData gives an empty name and credential, not null texts.
    if (!user)
        return {QString(""), QString("")};
    return {user->value(e_user_name), user->value(e_credential)};
}
