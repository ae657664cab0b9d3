#pragma once

#include "model/ParamRecord.h"

// The rights of each user class: the index is the class (0 to 7 and 99), the
// value its RolePermissions text.
class RoleMapParam : public ParamRecord
{
public:
    enum Key {
        e_Class0Map = 0,
        e_Class99Map = 99,
    };

    explicit RoleMapParam(const QString &text = QString());
};
