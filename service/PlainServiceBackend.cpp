#include "service/PlainServiceBackend.h"

#include "service/FolderDescriptor.h"
#include "service/PidFileHolders.h"
#include "service/ProcessProgress.h"
#include "service/ServiceAccount.h"
#include "service/ServiceInstanceLock.h"
#include "service/ServiceLaunch.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString keyProgram = QStringLiteral("Program");
const QString keyWorkingDirectory = QStringLiteral("WorkingDirectory");
const QString keyStartType = QStringLiteral("StartType");
const QString keyName = QStringLiteral("Name");

constexpr int pollMs = 50;
// How long a process that was sent SIGKILL may take to be gone.
constexpr int killWaitMs = 10000;
// The running file holds a pid, its start time and a line end.
constexpr qint64 runningFileSize = 64;
// The service finds its files from its working folder; it needs nothing of
// its starter's search path.
const QString servicePath = QStringLiteral("/usr/local/bin:/usr/bin:/bin");

constexpr QFile::Permissions ownerFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr QFile::Permissions ownerFile = QFile::ReadOwner | QFile::WriteOwner;
}

PlainServiceBackend::PlainServiceBackend(const ServiceDefinition &definition,
                                         const QString &stateFolder)
    : m_definition(definition), m_stateFolder(stateFolder)
{
}

QString PlainServiceBackend::defaultStateFolder(const ServiceDefinition &definition)
{
    if (::geteuid() == 0)
        return QStringLiteral("/var/lib/") + definition.identifier();
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QLatin1Char('/') + definition.identifier();
}

void PlainServiceBackend::setTimeouts(int startMs, int stopMs)
{
    m_startIdleMs = startMs;
    m_stopTimeoutMs = stopMs;
}

QString PlainServiceBackend::registrationPath() const
{
    return m_stateFolder + QLatin1Char('/') + m_definition.identifier()
           + QStringLiteral(".registration");
}

QString PlainServiceBackend::pidFilePath() const
{
    return m_stateFolder + QLatin1Char('/') + m_definition.identifier() + QStringLiteral(".pid");
}

QString PlainServiceBackend::runningFilePath() const
{
    return m_stateFolder + QLatin1Char('/') + m_definition.identifier()
           + QStringLiteral(".running");
}

QString PlainServiceBackend::logFilePath() const
{
    return m_stateFolder + QLatin1Char('/') + m_definition.identifier() + QStringLiteral(".log");
}

QString PlainServiceBackend::controlSocketPath() const
{
    return m_stateFolder + QLatin1Char('/') + m_definition.identifier() + QStringLiteral(".run/control");
}

// Root runs the service under the account (see start); anybody else as
// themselves.
QString PlainServiceBackend::serviceAccount() const
{
    return ::geteuid() == 0 ? m_definition.account : QString();
}

bool PlainServiceBackend::_isInstalled() const { return QFileInfo(registrationPath()).isFile(); }

QFile::Permissions PlainServiceBackend::_statePermissions(QFile::Permissions ownerOnly) const
{
    if (!m_readableByAll)
        return ownerOnly;
    QFile::Permissions permissions = ownerOnly | QFile::ReadGroup | QFile::ReadOther;
    if (ownerOnly & QFile::ExeOwner)
        permissions |= QFile::ExeGroup | QFile::ExeOther;
    return permissions;
}

bool PlainServiceBackend::_prepareStateFolder()
{
    const QFileInfo folder(m_stateFolder);
    if (!folder.isDir())
        return QDir().mkpath(m_stateFolder)
               && QFile::setPermissions(m_stateFolder, _statePermissions(ownerFolder));
    // A folder made before it was shared is opened up by its owner.
    if (m_readableByAll && folder.ownerId() == ::geteuid())
        return QFile::setPermissions(m_stateFolder, _statePermissions(ownerFolder));
    return true;
}

bool PlainServiceBackend::canInstall()
{
    clearError();
    if (!_prepareStateFolder())
        return fail(QStringLiteral("Installing the service needs a state folder at %1, which "
                                   "cannot be created with the rights of this account")
                        .arg(m_stateFolder));
    if (::access(QFile::encodeName(m_stateFolder).constData(), W_OK | X_OK) != 0)
        return fail(QStringLiteral("Installing the service needs write access to %1, which "
                                   "this account lacks")
                        .arg(m_stateFolder));
    return true;
}

bool PlainServiceBackend::install(ServiceStartType startType)
{
    if (!canInstall())
        return false;
    if (_isInstalled())
        return fail(QStringLiteral("The service \"%1\" is already installed").arg(m_definition.name));
    if (!QFileInfo(m_definition.programPath).isExecutable())
        return fail(QStringLiteral("The service program %1 cannot be run").arg(m_definition.programPath));
    QString error;
    if (::geteuid() == 0 && !ServiceAccount::ensure(m_definition, m_userAdd, error))
        return fail(error);
    QSettings registration(registrationPath(), QSettings::IniFormat);
    registration.setValue(keyName, m_definition.name);
    registration.setValue(keyProgram, m_definition.programPath);
    registration.setValue(keyWorkingDirectory, m_definition.workingDirectory);
    registration.setValue(keyStartType, startType == ServiceStartType::Auto
                                            ? QStringLiteral("Auto")
                                            : QStringLiteral("Manual"));
    registration.sync();
    if (registration.status() != QSettings::NoError)
        return fail(QStringLiteral("Cannot write %1").arg(registrationPath()));
    QFile::setPermissions(registrationPath(), _statePermissions(ownerFile));
    return true;
}

bool PlainServiceBackend::uninstall()
{
    clearError();
    if (!_isInstalled())
        return fail(QStringLiteral("The service \"%1\" is not installed").arg(m_definition.name));
    // A holder that is not recognised may be an instance all the same (seen
    // from another PID namespace): nothing is removed from under it.
    ServiceProcess service(0, -1);
    pid_t stranger = 0;
    const pid_t pid = _instance(service, &stranger);
    if (pid == 0 && stranger != 0)
        return fail(_unrecognisedHolderText(
            stranger,
            QStringLiteral(
                "nothing was removed. End that process, then uninstall the service again")));
    if (pid != 0 && !_end(service, pid))
        return false;
    if (!QFile::remove(registrationPath()))
        return fail(QStringLiteral("Cannot remove %1").arg(registrationPath()));
    QFile::remove(pidFilePath());
    QFile::remove(runningFilePath());
    return true;
}

// What root's start gives the account, alone: the registered working
// folder. Anybody else's service runs as themselves, and is given nothing.
bool PlainServiceBackend::prepareStart()
{
    clearError();
    if (!_isInstalled())
        return fail(QStringLiteral("The service \"%1\" is not installed").arg(m_definition.name));
    if (::geteuid() != 0)
        return true;
    const QSettings registration(registrationPath(), QSettings::IniFormat);
    return giveWorkingFolder(m_definition.account,
                             registration.value(keyWorkingDirectory).toString());
}

bool PlainServiceBackend::start()
{
    clearError();
    if (!_isInstalled())
        return fail(QStringLiteral("The service \"%1\" is not installed").arg(m_definition.name));
    m_startLogOffset = -1;
    // Nothing of a holder's is taken from under it: its pid file and what
    // was published for it stay.
    ServiceProcess service(0, -1);
    pid_t stranger = 0;
    if (_instance(service, &stranger) != 0)
        return fail((_isReady() ? QStringLiteral("The service \"%1\" is already running")
                                : QStringLiteral("The service \"%1\" is already starting"))
                        .arg(m_definition.name));
    if (stranger != 0)
        return fail(_unrecognisedHolderText(
            stranger,
            QStringLiteral("nothing was started. End that process, then start the service again")));
    const QSettings registration(registrationPath(), QSettings::IniFormat);
    ServiceLaunch launch;
    launch.program = registration.value(keyProgram).toString();
    launch.workingDirectory = registration.value(keyWorkingDirectory).toString();
    launch.asAccount = ::geteuid() == 0;
    QString error;
    if (launch.asAccount && !ServiceAccount::find(m_definition.account, launch.uid, launch.gid, error))
        return fail(error);
    if (launch.asAccount && launch.uid == 0)
        return fail(QStringLiteral("The service's account %1 is root: the service is never run as root")
                        .arg(m_definition.account));
    launch.environment = _environment(launch.asAccount ? launch.uid : ::getuid());
    int logFd = -1;
    if (!_prepareRun(launch.workingDirectory, launch.asAccount, launch.uid, launch.gid, logFd))
        return false;
    launch.logFd = logFd;
    _markStart(logFd);
    // The instance is published before it runs the program: from then on
    // every run, of every account, finds the start (_instance), whatever
    // becomes of this one. Whatever ends this run before run(), any signal
    // included, leaves a process that never runs the program and ends, and
    // a published pid that is gone: every account finds no start.
    const pid_t pid = launch.start(error);
    ::close(logFd);
    // Held from its start: whatever becomes of it, what we end is what we
    // started.
    const ProcessHandle instance(pid > 0 ? pid : 0);
    const bool published = pid > 0 && _publish(instance);
    if (published && m_beforeRun)
        m_beforeRun();
    const bool runs = published && launch.run(error);
    if (pid < 0)
        return fail(error);
    if (published && !runs) {
        QFile::remove(runningFilePath());
        return fail(error);
    }
    return runs && _waitUntilReady(instance);
}

// The instance is up once it holds its pid file and has written its pid
// there, which it does after its core started (with a large database, after
// a long check of it). It is waited for while it works; one that does no
// work for the idle wait, or is not up within the start's bound, is ended:
// nobody may be left taking it for running, or for stopped.
bool PlainServiceBackend::_waitUntilReady(const ProcessHandle &instance)
{
    const QString ended =
        QStringLiteral("The service ended while starting; see %1").arg(logFilePath());
    if (!instance.isOpen())
        return fail(ended);
    const QDeadlineTimer bound(m_startLimitMs);
    QDeadlineTimer idle(m_startIdleMs);
    QElapsedTimer waited;
    waited.start();
    ProcessProgress progress(instance.pid());
    while (ServiceInstanceLock::readyHolder(pidFilePath()) != instance.pid()) {
        if (instance.waitEnded(pollMs))
            return fail(ended);
        if (progress.advanced())
            idle.setRemainingTime(m_startIdleMs);
        if (idle.hasExpired())
            return _endStart(instance,
                             QStringLiteral("The service did no work for %1 ms (no CPU time, "
                                            "nothing read) before it reported running")
                                 .arg(m_startIdleMs));
        if (bound.hasExpired())
            return _endStart(instance, QStringLiteral("The service did not report running within "
                                                      "%1 ms, though it kept working")
                                           .arg(m_startLimitMs));
    }
    // Told, as the next start on this machine may take as long or longer.
    if (waited.hasExpired(m_startIdleMs))
        _appendToLog(QStringLiteral("The service reported running after %1 ms; it was waited for "
                                    "while it kept working")
                         .arg(waited.elapsed()));
    return true;
}

// Ends a start that cannot go on, and says why in the failure and in the
// service's log; `advice` follows in the failure (the log unless given).
bool PlainServiceBackend::_endStart(const ProcessHandle &instance, const QString &why,
                                    const QString &advice)
{
    if (!_kill(instance)) {
        const QString line =
            why + QStringLiteral("; the service could not be ended (pid %1)").arg(instance.pid());
        _appendToLog(line);
        return fail(line + QStringLiteral("; end that process, then start the service again"));
    }
    const QString line = why + QStringLiteral("; the service was ended");
    _appendToLog(line);
    QFile::remove(runningFilePath());
    return failEndedStart(line + QStringLiteral("; ")
                + (advice.isEmpty() ? QStringLiteral("see %1").arg(logFilePath()) : advice));
}

bool PlainServiceBackend::_kill(const ProcessHandle &process)
{
    process.signal(SIGKILL);
    return process.waitEnded(killWaitMs);
}

// The files of one run: the pid file the instance locks, the log its output
// is appended to (opened here, so the service needs no right to it), the
// folder of its control socket and, for an account, its working folder,
// which become the account's; the account may pass through the state
// folder to reach them.
bool PlainServiceBackend::_prepareRun(const QString &workingDirectory, bool asAccount, uid_t uid, gid_t gid,
                                      int &logFd)
{
    // A new pid file for every run: a lock a stranger takes on an earlier
    // one from now on stays with that one. Never one that anything holds:
    // start found no holder, and root's runs do not overlap
    // (ServiceRunLock).
    const QByteArray pidPath = QFile::encodeName(pidFilePath());
    ::unlink(pidPath.constData());
    const int pidFd =
        ::open(pidPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    const bool pidReady =
        pidFd >= 0 && ::fchmod(pidFd, 0600) == 0 && (!asAccount || ::fchown(pidFd, uid, gid) == 0);
    if (pidFd >= 0)
        ::close(pidFd);
    logFd = ::open(QFile::encodeName(logFilePath()).constData(),
                   O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (!pidReady || logFd < 0 || ::fchmod(logFd, 0600) != 0) {
        if (logFd >= 0)
            ::close(logFd);
        return fail(QStringLiteral("Cannot prepare %1 and %2").arg(pidFilePath(), logFilePath()));
    }
    FolderDescriptor state;
    FolderDescriptor run;
    FolderDescriptor work;
    const bool prepared =
        state.open(m_stateFolder)
        && run.openBelow(state, QFileInfo(QFileInfo(controlSocketPath()).path()).fileName(), -1, true)
        && (!asAccount
                || (state.letOthersPass() && run.giveTo(uid, gid, 0700) && work.open(workingDirectory)
                && work.giveTreeTo(uid, gid)));
    if (!prepared) {
        ::close(logFd);
        const QString why = !state.errorText().isEmpty() ? state.errorText()
                            : !run.errorText().isEmpty() ? run.errorText()
                                                         : work.errorText();
        return fail(QStringLiteral("Cannot prepare the service's folders: %1").arg(why));
    }
    return true;
}

QStringList PlainServiceBackend::_environment(uid_t uid) const
{
    QStringList environment = ServiceAccount::loginVariables(uid);
    environment << QStringLiteral("PATH=") + servicePath << QStringLiteral("LANG=C.UTF-8")
                << QString::fromLatin1(servicePidFileVariable) + QLatin1Char('=') + pidFilePath()
                << QString::fromLatin1(serviceControlVariable) + QLatin1Char('=')
                       + controlSocketPath();
    for (const QString &name : m_passedVariables) {
        if (qEnvironmentVariableIsSet(name.toLatin1().constData()))
            environment << name + QLatin1Char('=')
                               + qEnvironmentVariable(name.toLatin1().constData());
    }
    return environment;
}

// As soon as the instance's process is made, before it runs the program,
// its pid and start time go where everybody reads them, those who may not
// open the pid file included: whatever ends its starter, the start stays
// in sight. An instance that cannot be
// published is ended: it would run for its starter alone.
bool PlainServiceBackend::_publish(const ProcessHandle &instance)
{
    // Read while the process is still there, the start time is its own.
    const qint64 started = ServiceProcess::startTime(instance.pid());
    if (!instance.isOpen() || started < 0 || instance.waitEnded(0))
        return fail(QStringLiteral("The service ended while starting; see %1").arg(logFilePath()));
    FolderDescriptor state;
    const mode_t mode = m_readableByAll ? 0644 : 0600;
    const QByteArray record =
        QByteArray::number(qint64(instance.pid())) + ' ' + QByteArray::number(started) + '\n';
    if (state.open(m_stateFolder)
        && state.replaceFile(QFileInfo(runningFilePath()).fileName(), record, mode))
        return true;
    return _endStart(instance,
                     QStringLiteral("The service's pid cannot be published in %1: %2")
                         .arg(runningFilePath(), state.errorText()),
                     QStringLiteral("mend the state folder, then start the service again"));
}

// The published pid and, in `started`, the start time it was published with;
// 0 when nothing is published.
pid_t PlainServiceBackend::_publishedInstance(qint64 &started) const
{
    FolderDescriptor state;
    if (!state.open(m_stateFolder))
        return 0;
    const OpenFile file =
        state.openFile(QFileInfo(runningFilePath()).fileName(), {runningFileSize, -1});
    QByteArray text;
    if (!file.isOpen() || !state.read(file, text))
        return 0;
    const QList<QByteArray> fields = text.simplified().split(' ');
    bool pidOk = false;
    bool timeOk = false;
    const pid_t pid = pid_t(fields.value(0).toInt(&pidOk));
    started = fields.value(1).toLongLong(&timeOk);
    return fields.size() == 2 && pidOk && timeOk && pid > 0 ? pid : 0;
}

// The running instance's pid, 0 when none runs, and in `service` the
// process it must be: one of the pid file's owner (root gives the file to
// the account it runs the service as, anybody else keeps it, and only root
// can change its owner) that started when the published record says, the
// same for every account. Whoever may open the pid file asks its lock, and
// takes the owner from that same descriptor: the holder must be the
// published pid, and with no holder the published process is a start that
// has not taken its lock yet. Others take the published pid, and the owner
// from the folder. `stranger` gets what the lock names when anything else
// holds it.
pid_t PlainServiceBackend::_instance(ServiceProcess &service, pid_t *stranger)
{
    const QByteArray pidFile = QFile::encodeName(pidFilePath());
    const bool mayOpen = ::access(pidFile.constData(), R_OK) == 0;
    uid_t owner = 0;
    qint64 started = -1;
    const pid_t published = _publishedInstance(started);
    pid_t holder = 0;
    if (mayOpen) {
        holder = ServiceInstanceLock::holder(pidFilePath(), &owner);
    } else {
        struct stat status;
        if (::lstat(pidFile.constData(), &status) == 0)
            owner = status.st_uid;
    }
    service = ServiceProcess(owner, started);
    const pid_t pid = holder != 0 ? holder : published;
    if (pid == 0)
        return 0;
    const ServiceProcess::Kind kind = service.examine(pid);
    if (kind == ServiceProcess::Kind::Service && pid == published)
        return pid;
    if (kind != ServiceProcess::Kind::Gone && holder != 0 && stranger)
        *stranger = holder;
    return 0;
}

// Whether the instance has reported running: it writes its pid into its
// pid file, made empty for its start, once its core runs (and leaves it
// there as it ends, so that it counts as running until it has). The file's
// size is what every account can see of it, so each tells a start from a
// running service alike.
bool PlainServiceBackend::_isReady() const
{
    struct stat status;
    return ::lstat(QFile::encodeName(pidFilePath()).constData(), &status) == 0
           && S_ISREG(status.st_mode) && status.st_size > 0;
}

qint64 PlainServiceBackend::startUnderWaySeconds()
{
    ServiceProcess service(0, -1);
    const pid_t pid = _instance(service);
    if (pid == 0 || _isReady())
        return -1;
    return ServiceProcess::secondsSince(ServiceProcess::startTime(pid));
}

bool PlainServiceBackend::stop()
{
    clearError();
    ServiceProcess service(0, -1);
    pid_t stranger = 0;
    const pid_t pid = _instance(service, &stranger);
    if (pid == 0 && stranger != 0) {
        const PidFileHolders holders(pidFilePath(), stranger);
        return fail(
            QStringLiteral("The pid file %1 is held by a stranger (%2), not by the service \"%3\"; "
                           "no process was signalled")
                .arg(pidFilePath(), holders.text(), m_definition.name)
            + _holderAdvice(holders));
    }
    if (pid == 0)
        return fail(QStringLiteral("The service \"%1\" is not running").arg(m_definition.name));
    return _end(service, pid);
}

// How root ends the holders of the pid file, as a sentence of its own;
// nothing when none was found.
QString PlainServiceBackend::_holderAdvice(const PidFileHolders &holders)
{
    const QString advice = holders.advice();
    return advice.isEmpty() ? QString() : QStringLiteral(". ") + advice;
}

// Why a step does not go past a holder of the pid file that it cannot put
// down to the service, what it did not do, and how root ends the holder.
QString PlainServiceBackend::_unrecognisedHolderText(pid_t holder, const QString &outcome) const
{
    const PidFileHolders holders(pidFilePath(), holder);
    return QStringLiteral("The pid file %1 is held by %2, which is not recognised as the service "
                          "\"%3\"; %4")
               .arg(pidFilePath(), holders.text(), m_definition.name, outcome)
           + _holderAdvice(holders);
}

// SIGTERM, and SIGKILL when that is not enough in time, both through the
// pidfd the process was examined through. Stopped is what that pidfd tells,
// never a pid, which another process may have taken as soon as the service
// ended; the process's lock on its pid file went with it.
bool PlainServiceBackend::_end(const ServiceProcess &service, pid_t pid)
{
    const ProcessHandle instance = service.take(pid);
    if (!instance.signal(SIGTERM))
        return fail(QStringLiteral("Cannot signal the service (pid %1)").arg(pid));
    if (!instance.waitEnded(m_stopTimeoutMs)) {
        const QString late = QStringLiteral("The service (pid %1) did not stop within %2 ms")
                                 .arg(pid)
                                 .arg(m_stopTimeoutMs);
        if (!_kill(instance))
            return fail(
                late + QStringLiteral(", nor end when killed; end that process, then try again"));
        notify(late + QStringLiteral(" and was killed"));
        _appendToLog(noticeText());
    }
    QFile::remove(runningFilePath());
    return true;
}

// A line in the log where this start begins: what a failed start hands on
// of the log is what follows it (lastLogLines), never an earlier run's.
void PlainServiceBackend::_markStart(int logFd)
{
    const QByteArray line = m_definition.identifier().toUtf8() + ": a start of the service, "
                            + QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8() + '\n';
    [[maybe_unused]] const ssize_t written = ::write(logFd, line.constData(), size_t(line.size()));
    struct stat status;
    m_startLogOffset = ::fstat(logFd, &status) == 0 ? qint64(status.st_size) : -1;
}

// A line of ours in the service's log, beside what the service wrote.
void PlainServiceBackend::_appendToLog(const QString &line) const
{
    const int fd = ::open(QFile::encodeName(logFilePath()).constData(),
                          O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    const QByteArray text =
        m_definition.identifier().toUtf8() + ": warning: " + line.toUtf8() + '\n';
    [[maybe_unused]] const ssize_t written = ::write(fd, text.constData(), size_t(text.size()));
    ::close(fd);
}

ServiceState PlainServiceBackend::state()
{
    clearError();
    if (!_isInstalled())
        return ServiceState::NotInstalled;
    ServiceProcess service(0, -1);
    if (_instance(service) == 0)
        return ServiceState::Stopped;
    return _isReady() ? ServiceState::Running : ServiceState::StartPending;
}

QString PlainServiceBackend::registeredProgram()
{
    if (!_isInstalled())
        return QString();
    const QSettings registration(registrationPath(), QSettings::IniFormat);
    return registration.value(keyProgram).toString();
}

ServiceStartType PlainServiceBackend::startType()
{
    const QSettings registration(registrationPath(), QSettings::IniFormat);
    return startTypeFromSetting(registration.value(keyStartType).toString());
}

// The log is root's when root starts the service: its end is read here and
// handed on, since whoever asked for the start may not read the file. Only
// what was written since this object's start began counts; nothing when it
// started nothing.
QString PlainServiceBackend::lastLogLines() const
{
    constexpr qint64 kTail = 4096;
    constexpr int kLines = 8;
    if (m_startLogOffset < 0)
        return QString();
    const int fd = ::open(QFile::encodeName(logFilePath()).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QString();
    struct stat status;
    QByteArray tail;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)
        && qint64(status.st_size) > m_startLogOffset) {
        const qint64 from = std::max<qint64>(m_startLogOffset, qint64(status.st_size) - kTail);
        tail.resize(qsizetype(qint64(status.st_size) - from));
        const ssize_t got = ::pread(fd, tail.data(), size_t(tail.size()), off_t(from));
        tail.resize(got > 0 ? qsizetype(got) : 0);
        // A line cut at the start of the tail is left out.
        if (from > m_startLogOffset)
            tail.remove(0, tail.indexOf('\n') + 1);
    }
    ::close(fd);
    QList<QByteArray> lines = tail.trimmed().split('\n');
    if (lines.size() > kLines)
        lines = lines.mid(lines.size() - kLines);
    return QString::fromUtf8(lines.join('\n')).trimmed();
}
