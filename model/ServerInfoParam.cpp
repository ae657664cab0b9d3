/*
 * Gives the server information its eight keys, indexed 0 to 7 in the order of
 * ServerInfoParam::Key.
 */
#include "model/ServerInfoParam.h"

namespace {
const ParamKeyDef kKeys[] = {
    {0, "ServerInfo"},        {1, "EnableAdCert"},      {2, "AdServerPort"},
    {3, "AdServerUrl"},       {4, "AdServerQueryBase"}, {5, "EnableAdAutoLogin"},
    {6, "AdGroupGUIDs"},      {7, "RoleMap"},
};
}

ServerInfoParam::ServerInfoParam(const QString &text) : ParamRecord(kKeys, text, true) {}

