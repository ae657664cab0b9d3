#pragma once

#include <QString>

// The service's login information as the backend login handler keeps it.
struct LoginInfo
{
    // The service's SystemInfo text (base64 items).
    QString serverDescription;
    // The directory's domain, the dc values of its base DN joined by ".".
    QString directoryDomain;
    QString roleMap;
};
