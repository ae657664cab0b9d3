#pragma once

#include "service/ServiceBackend.h"
#include "service/ServiceProcess.h"
#include "servicecontrol/ServiceStartNotice.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <sys/types.h>

class PidFileHolders;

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
// themselves. The service gets an environment of its own, never the
// caller's: the account's HOME, USER and LOGNAME, a fixed PATH and LANG,
// and the paths of its pid file and control socket.
//
// The pid file is owner-only (the account's, made anew for every start), so
// that nobody else can open, let alone lock, what the instance's life is
// judged from; whoever may open it asks its lock. As soon as the instance's
// process is made, before it runs the program, its starter publishes its
// pid in the running file, which only the
// starter can write, with the instance's start time: others answer the
// state from that, and only while the process at that pid started then.
// The instance is starting until it writes its pid into its pid file, which
// everybody sees by the file's size, and running from then on. A start is
// waited for while its instance works (a large database takes a while to
// check); one that does no work for a while, or outlasts the bound of a
// start, is ended, with a line in the log. A starter that is ended itself
// meanwhile (Ctrl-C, SIGTERM, a closed terminal, SIGKILL) leaves the start
// to go on: it is published, and every later run judges it as any other.
// One ended before it let the process run leaves no start: that process
// ends without running the program.
// Each start writes a line into the log where it begins; the last lines
// handed on after a failed start are only those written since. The instance is,
// for every account, the process that holds the lock (as far as they may
// ask it), runs as the pid file's owner and started when the running file
// says (ServiceProcess), whatever its program's path is now; a lock held by
// anything else is a stranger's, which is reported and never signalled, and
// which neither a start nor an uninstall goes past.
//
// Files in the state folder, named after the service's identifier:
// <id>.registration, <id>.pid, <id>.running, <id>.log (output), and
// <id>.run/control (the socket, in a folder of the service's).
class PlainServiceBackend : public ServiceBackend
{
public:
    PlainServiceBackend(const ServiceDefinition &definition, const QString &stateFolder);

    // /var/lib/<id> for root, else $XDG_STATE_HOME/<id> (~/.local/state/<id>).
    static QString defaultStateFolder(const ServiceDefinition &definition);

    // How long start waits for an instance that does no work before it is
    // ready (then it is killed), and stop for it to end after SIGTERM (then
    // it is killed).
    void setTimeouts(int startMs, int stopMs);
    // How long start waits at most for an instance that keeps working.
    void setStartLimit(int ms) { m_startLimitMs = ms; }

    // For a service that root installs for everybody: the state folder, the
    // registration and the running file become readable by all, so that any
    // account can ask for the state and start type (only root can change
    // them). The pid file, the control socket and the log stay owner-only.
    void setStateReadableByAll(bool readable) { m_readableByAll = readable; }
    // The program that makes a missing account (useradd unless set).
    void setUserAddProgram(const QString &program) { m_userAdd = program; }
    // Names of the caller's variables that the service gets as well: none
    // unless set (test builds hand their own settings down this way).
    void setPassedVariables(const QStringList &names) { m_passedVariables = names; }
    // Called between publishing a start and letting its process run the
    // program; nothing unless set (test builds pause there).
    void setBeforeRun(std::function<void()> hook) { m_beforeRun = std::move(hook); }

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
    QString serviceAccount() const override;
    QString lastLogLines() const override;
    qint64 startUnderWaySeconds() override;
    bool prepareStart() override;

    QString registrationPath() const;
    QString pidFilePath() const;
    QString runningFilePath() const;
    QString logFilePath() const;

private:
    bool _isInstalled() const;
    bool _prepareStateFolder();
    bool _prepareRun(const QString &workingDirectory, bool asAccount, uid_t uid, gid_t gid, int &logFd);
    QStringList _environment(uid_t uid) const;
    bool _waitUntilReady(const ProcessHandle &instance);
    bool _endStart(const ProcessHandle &instance, const QString &why,
                   const QString &advice = QString());
    static bool _kill(const ProcessHandle &process);
    pid_t _instance(ServiceProcess &service, pid_t *stranger = nullptr);
    bool _isReady() const;
    pid_t _publishedInstance(qint64 &started) const;
    bool _publish(const ProcessHandle &instance);
    bool _end(const ServiceProcess &service, pid_t pid);
    static QString _holderAdvice(const PidFileHolders &holders);
    QString _unrecognisedHolderText(pid_t holder, const QString &outcome) const;
    void _markStart(int logFd);
    void _appendToLog(const QString &line) const;
    QFile::Permissions _statePermissions(QFile::Permissions ownerOnly) const;

    ServiceDefinition m_definition;
    QString m_stateFolder;
    int m_startIdleMs = 15000;
    // Enough for SQLite's quick check of a database of a few GiB on a slow,
    // busy disk.
    int m_startLimitMs = int(ServiceStartNotice::starterBoundSeconds) * 1000;
    int m_stopTimeoutMs = 30000;
    bool m_readableByAll = false;
    QString m_userAdd = QStringLiteral("useradd");
    QStringList m_passedVariables;
    std::function<void()> m_beforeRun;
    // Where the log went on when this object's last start began; -1 when
    // it started nothing.
    qint64 m_startLogOffset = -1;
};
