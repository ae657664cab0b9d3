/*
 * Status record keys: Count numbered 0, Dirty numbered 1.
 */
#include "model/DiffStatusParam.h"

namespace {
const ParamKeyDef kKeys[] = {
    {0, "Count"}, {1, "Dirty"},
};
}

DiffStatusParam::DiffStatusParam(const QString &text) : ParamRecord(kKeys, text, false) {}

