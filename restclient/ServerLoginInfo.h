#pragma once

#include <QString>
#include <QStringList>

// What the service tells a client before login: its system information,
// its directory settings and the role map.
struct ServerLoginInfo
{
    QString serverInfo;
    bool enableAdCert = false;
    int adServerPort = 0;
    QString adServerUrl;
    QString adServerQueryBase;
    bool enableAdAutoLogin = false;
    QStringList adGroupGuids;
    QString roleMap;
};
