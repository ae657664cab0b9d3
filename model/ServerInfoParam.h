#pragma once

#include "model/ParamRecord.h"

// The login information a server hands out: its system information, the
// directory settings and the role map.
class ServerInfoParam : public ParamRecord
{
public:
    enum Key {
        e_ServerInfo,
        e_EnableAdCert,
        e_AdServerPort,
        e_AdServerUrl,
        e_AdServerQueryBase,
        e_EnableAdAutoLogin,
        e_AdGroupGUIDs,
        e_RoleMap,
    };

    explicit ServerInfoParam(const QString &text = QString());
};
