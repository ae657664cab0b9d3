/*
 * Builds the group-visibility record. parse turns a stored setting that is not base64 into a
 * record holding it as its single value.
 */
#include "model/GroupVisibleParam.h"

namespace {
const ParamKeyDef kKeys[] = {{0, "GroupVisibleSetting"}};
}

GroupVisibleParam::GroupVisibleParam(const QString &text) : ParamRecord(kKeys, text, true) {}

GroupVisibleParam GroupVisibleParam::parse(const QString &text, bool *converted)
{
    if (isBase64Text(text.toUtf8()))
        return GroupVisibleParam(text);
    GroupVisibleParam legacy;
    legacy.setValue(e_GroupVisibleSetting, text);
    if (converted)
        *converted = true;
    return legacy;
}
