#pragma once

#include <QString>

// What a service back end registers: the service's name and description,
// the program it runs and where, and the account it runs under.
struct ServiceDefinition
{
    static ServiceDefinition database(const QString &programPath, const QString &workingDirectory);

    QString name;         // shown name, "Pylo Kestrum DB Service"
    QString description;
    QString programPath;  // absolute
    QString workingDirectory;
    QString account;      // the unprivileged account of a system-wide service

    // The name without spaces or capitals, fit for a unit file, a syslog
    // identifier and file names: "pylo-kestrum-db-service".
    QString identifier() const;
};
