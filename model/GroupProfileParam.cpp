/*
 * Group profile keys 0 to 4; GroupType is paired with "2" and DataAccessPolicy with "Pub".
 */
#include "model/GroupProfileParam.h"

namespace {
const ParamKeyDef kKeys[] = {
    {0, "GroupType", "2"}, {1, "GroupClass"}, {2, "DataAccessPolicy", "Pub"},
    {3, "AppData"},        {4, "ExtAppData"},
};
}

GroupProfileParam::GroupProfileParam(const QString &text) : ParamRecord(kKeys, text, true) {}

