/*
 * Gives the session list its single key, index 0, "Sessions".
 */
#include "model/SessionsParam.h"

namespace {
const ParamKeyDef kKeys[] = {
    {0, "Sessions"},
};
}

SessionsParam::SessionsParam(const QString &text) : ParamRecord(kKeys, text, true) {}

