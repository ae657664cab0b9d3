#pragma once

#include "model/ParamRecord.h"

// The profile kept in a user record: data-access policy ("Pub" or "Priv"),
// description, the group-visibility text and application data.
class UserProfileParam : public ParamRecord
{
public:
    enum Key {
        e_DataAccessPolicy,
        e_Description,
        e_AppData,
        e_ExtAppData,
    };

    explicit UserProfileParam(const QString &text = QString());
};
