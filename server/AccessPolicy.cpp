#include "server/AccessPolicy.h"

#include "common/ConfigHandler.h"
#include "model/RoleMapParam.h"
#include "model/RolePermissions.h"

namespace {
QString permissionsText(bool devRead, bool devWrite, bool dataRead, bool dataWrite)
{
    RolePermissions permissions;
    permissions.setPermission(RolePermissions::e_DevCtrlR, devRead);
    permissions.setPermission(RolePermissions::e_DevCtrlW, devWrite);
    permissions.setPermission(RolePermissions::e_DataCtrlR, dataRead);
    permissions.setPermission(RolePermissions::e_DataCtrlW, dataWrite);
    return permissions.toString();
}

// The policy of this process: the ini's, or the default written to the ini.
QString loadPolicy()
{
    ConfigHandler *config = ConfigHandler::instance();
    const QString stored = config->value(ConfigHandlerKey::RoleMap, QString());
    if (!stored.isEmpty())
        return stored;
    const QString policy = defaultAccessPolicy();
    config->setValue(ConfigHandlerKey::RoleMap, policy);
    return policy;
}
}

QString defaultAccessPolicy()
{
    RoleMapParam roles;
    roles.setValue(0, permissionsText(true, true, true, true));
    roles.setValue(1, permissionsText(true, true, true, false));
    roles.setValue(2, permissionsText(true, false, true, false));
    roles.setValue(99, permissionsText(true, true, true, true));
    return roles.toString(true);
}

bool isAllowedByPolicyText(const QString &policy, int userClass, bool forRead)
{
    // A class outside 0 to 7 and 99 has no key and reads as no rights.
    const RolePermissions permissions(RoleMapParam(policy).value(userClass));
    return permissions.hasRole(forRead ? RolePermissions::e_DataCtrlR
                                       : RolePermissions::e_DataCtrlW);
}

bool isAllowedByAccessPolicy(int userClass, bool forRead)
{
    // Filled exactly once, also under concurrent first use.
    static const QString policy = loadPolicy();
    return isAllowedByPolicyText(policy, userClass, forRead);
}
