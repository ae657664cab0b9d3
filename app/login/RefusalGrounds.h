#pragma once

#include <QByteArray>
#include <QDateTime>

// What decides why the service refuses this program's private user, as
// cheap local reads: this account's ini (its digest) and its copy record,
// the settings' owner record and the system scope's ini (as far as this
// account may see them). The login dialog's status page logs the private
// user in again only when one of them changed (or when asked): a refused
// login counts against every login from this machine.
class RefusalGrounds
{
public:
    static RefusalGrounds now();

    bool operator==(const RefusalGrounds &other) const;
    bool operator!=(const RefusalGrounds &other) const { return !(*this == other); }

private:
    QByteArray m_iniDigest;
    QByteArray m_copied;
    QByteArray m_owner;
    QDateTime m_systemIni;
};
