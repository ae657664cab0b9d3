#pragma once

#include "model/ParamRecord.h"

// The group-visibility setting kept inside a user profile.
class GroupVisibleParam : public ParamRecord
{
public:
    enum Key {
        e_GroupVisibleSetting,
    };

    explicit GroupVisibleParam(const QString &text = QString());

    // Reads a stored setting. Base64 text is parsed as the record; anything
    // else is an older plain setting, wrapped as the record's one value, and
    // `converted` (when given) is set to true.
    static GroupVisibleParam parse(const QString &text, bool *converted = nullptr);
};
