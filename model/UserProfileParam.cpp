/*
 * Gives the profile four keys: an empty policy reads as "Pub", and only the description reads all
 * of its bytes.
 */
#include "model/UserProfileParam.h"

namespace {
const ParamKeyDef kKeys[] = {
    {0, "DataAccessPolicy", "Pub"},
    {1, "Description", nullptr, true},
    {2, "AppData"},
    {3, "ExtAppData"},
};
}

UserProfileParam::UserProfileParam(const QString &text) : ParamRecord(kKeys, text, true) {}

