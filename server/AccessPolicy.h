#pragma once

#include <QString>

// The data-access policy: the ini key RoleMap grants each user class
// (0 to 7 and 99) read and write rights on devices and data.

// The default RoleMap text: classes 0 and 99 hold every right, class 1 all
// but DataCtrlW, class 2 only the read rights, other classes none.
QString defaultAccessPolicy();

// Whether the class may read (or write) data under the process's policy.
// The policy is taken once per process from RoleMap; when that is empty,
// the default is used and written to the ini.
bool isAllowedByAccessPolicy(int userClass, bool forRead);

// The same test against a given policy text. A class without an entry is
// denied both rights.
bool isAllowedByPolicyText(const QString &policy, int userClass, bool forRead);
