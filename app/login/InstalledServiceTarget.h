#pragma once

#include <QString>

// Whether the service a program is pointed at is this machine's installed
// service: the host is this machine (a loopback or local address, or
// "localhost") and the port is the one the installed service's settings
// give it. The records of the settings' copies (whose settings the service
// runs with, what this account copied last) and the service-control
// program's answers tell of that service only.
class InstalledServiceTarget
{
public:
    static bool isThisMachine(const QString &host);
    // The port of the installed service, as root recorded it with the
    // settings' owner at its last copy of them (the service's own ini is
    // its account's alone); 0 when none is recorded.
    static int installedPort();
};
