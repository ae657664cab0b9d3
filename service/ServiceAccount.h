#pragma once

#include "service/ServiceDefinition.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

// The unprivileged account a system-wide service runs under.
class ServiceAccount
{
public:
    // Looks the account up; false, with `error`, when there is none.
    static bool find(const QString &name, uid_t &uid, gid_t &gid, QString &error);
    // Makes the definition's account a system account with `useradd` unless
    // it exists: no login shell, and a home that does not exist, the same
    // whichever install makes it. False, with `error`, when that fails.
    static bool ensure(const ServiceDefinition &definition, const QString &useradd, QString &error);
    // The name of the account `uid` as the account database has it; the
    // number for an id it does not know.
    static QString nameOf(uid_t uid);
    // HOME, USER and LOGNAME (NAME=value) of the account `uid` as the account
    // database has them; for an id it does not know, the home that does not
    // exist and the number as the name.
    static QStringList loginVariables(uid_t uid);
};
