#pragma once

#include "service/ServiceBackend.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// The back end for machines without systemd (or callers without root): a
// registration file in a state folder, and an instance started detached
// that holds a lock on its pid file while it runs. Stop sends SIGTERM and
// waits for the lock to go. Nothing starts the service with the machine;
// the start type is kept for whoever asks.
//
// Root never runs the service as root: as the systemd unit does, it runs it
// under the definition's unprivileged account (made at install when
// missing), which owns the working folder, the pid file and the folder of
// the control socket while the service runs. Anybody else runs it as
// themselves.
//
// Files in the state folder, named after the service's identifier:
// <id>.registration, <id>.pid, <id>.log (output), and <id>.run/control
// (the socket, in a folder of the service's).
class PlainServiceBackend : public ServiceBackend
{
public:
    PlainServiceBackend(const ServiceDefinition &definition, const QString &stateFolder);

    // /var/lib/<id> for root, else $XDG_STATE_HOME/<id> (~/.local/state/<id>).
    static QString defaultStateFolder(const ServiceDefinition &definition);

    // How long start waits for the instance to take its lock, and stop for
    // it to end.
    void setTimeouts(int startMs, int stopMs);

    // For a service that root installs for everybody: the state folder, the
    // registration and the pid file become readable by all, so that any
    // account can ask for the state and start type (only root can change
    // them). The control socket and the log stay owner-only.
    void setStateReadableByAll(bool readable) { m_readableByAll = readable; }
    // The program that makes a missing account (useradd unless set).
    void setUserAddProgram(const QString &program) { m_userAdd = program; }

    QString name() const override { return QStringLiteral("plain"); }
    bool canInstall() override;
    bool install(ServiceStartType startType) override;
    bool uninstall() override;
    bool start() override;
    bool stop() override;
    ServiceState state() override;
    ServiceStartType startType() override;
    QString registeredProgram() override;
    QString controlSocketPath() const override;

    QString registrationPath() const;
    QString pidFilePath() const;
    QString logFilePath() const;

private:
    bool _isInstalled() const;
    bool _prepareStateFolder();
    bool _prepareRun(const QString &workingDirectory, bool asAccount, uid_t uid, gid_t gid, int &logFd);
    QStringList _environment() const;
    QFile::Permissions _statePermissions(QFile::Permissions ownerOnly) const;

    ServiceDefinition m_definition;
    QString m_stateFolder;
    int m_startTimeoutMs = 15000;
    int m_stopTimeoutMs = 30000;
    bool m_readableByAll = false;
    QString m_userAdd = QStringLiteral("useradd");
};
