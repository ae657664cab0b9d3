/*
 * Gives the role map nine class keys, 0 to 7 and 99, and sets the base64 flag.
 */
#include "model/RoleMapParam.h"

namespace {
const ParamKeyDef kKeys[] = {
    {0, "Class0Map"}, {1, "Class1Map"}, {2, "Class2Map"}, {3, "Class3Map"}, {4, "Class4Map"},
    {5, "Class5Map"}, {6, "Class6Map"}, {7, "Class7Map"}, {99, "Class99Map"},
};
}

RoleMapParam::RoleMapParam(const QString &text) : ParamRecord(kKeys, text, true) {}

