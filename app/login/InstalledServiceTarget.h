#pragma once

#include <QString>

// Whether the service a program is pointed at is this machine's installed
// service: the host is this machine (a loopback or local address, or
// "localhost") and the port is the one the system scope's ini gives the
// service. The records of the settings' copies (whose settings the service
// runs with, what this account copied last) and the service-control
// program's answers tell of that service only.
class InstalledServiceTarget
{
public:
    static bool matches(const QString &host, int port);
    static bool isThisMachine(const QString &host);
    // The port in the system scope's ini; 0 when there is none, -1 when
    // this account may not read it (the service's account owns it): the
    // port is then not known, and a listener on it that this account owns
    // (its own foreground service) is all that tells another service.
    static int installedPort();
    // Whether a socket of this account listens on `port` of this machine,
    // as the kernel's socket tables (which every account may read) say.
    static bool listensAsThisAccount(int port);
};
