/*
 * Gives the system information its six keys. The virtual setValue and value pass straight to
 * ParamRecord, which an overriding class can still call.
 */
#include "model/SystemInfo.h"

namespace {
const ParamKeyDef kKeys[] = {
    {0, "Version"},    {1, "Protocol"},    {2, "Api"},
    {3, "MaxReqSize"}, {4, "MaxFileSize"}, {5, "DataEncoding"},
};
}

SystemInfo::SystemInfo(const QString &text) : ParamRecord(kKeys, text, true) {}

SystemInfo::~SystemInfo() = default;

void SystemInfo::setValue(int index, const QString &value) { ParamRecord::setValue(index, value); }

QString SystemInfo::value(int index) const { return ParamRecord::value(index); }
