#pragma once

#include "service/ServiceDefinition.h"

#include <QString>

#include <sys/types.h>

// The unprivileged account a system-wide service runs under.
class ServiceAccount
{
public:
    // Looks the account up; false, with `error`, when there is none.
    static bool find(const QString &name, uid_t &uid, gid_t &gid, QString &error);
    // Makes the definition's account a system account (no home, no login
    // shell) with `useradd` unless it exists; false, with `error`, when
    // that fails.
    static bool ensure(const ServiceDefinition &definition, const QString &useradd, QString &error);
};
