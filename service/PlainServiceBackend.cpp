#include "service/PlainServiceBackend.h"

#include "service/ServiceInstanceLock.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {
const QString keyProgram = QStringLiteral("Program");
const QString keyWorkingDirectory = QStringLiteral("WorkingDirectory");
const QString keyStartType = QStringLiteral("StartType");
const QString keyName = QStringLiteral("Name");

constexpr int pollMs = 50;

QByteArray readProcStat(pid_t pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Alive and not a zombie: a detached instance is not our child, and where
// nothing reaps orphans its zombie would stay forever.
bool processExists(pid_t pid)
{
    if (::kill(pid, 0) != 0 && errno != EPERM)
        return false;
    const QByteArray stat = readProcStat(pid);
    const int close = stat.lastIndexOf(')');
    return close < 0 || stat.mid(close + 2, 1) != "Z";
}

bool makeOwnerOnlyFolder(const QString &path)
{
    if (QFileInfo(path).isDir())
        return true;
    return QDir().mkpath(path)
           && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner
                                              | QFile::ExeOwner);
}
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
    m_startTimeoutMs = startMs;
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

QString PlainServiceBackend::logFilePath() const
{
    return m_stateFolder + QLatin1Char('/') + m_definition.identifier() + QStringLiteral(".log");
}

QString PlainServiceBackend::controlSocketPath() const
{
    return m_stateFolder + QLatin1Char('/') + m_definition.identifier()
           + QStringLiteral(".control");
}

bool PlainServiceBackend::_isInstalled() const { return QFileInfo(registrationPath()).isFile(); }

bool PlainServiceBackend::canInstall()
{
    clearError();
    if (!makeOwnerOnlyFolder(m_stateFolder))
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
    QFile::setPermissions(registrationPath(), QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

bool PlainServiceBackend::uninstall()
{
    clearError();
    if (!_isInstalled())
        return fail(QStringLiteral("The service \"%1\" is not installed").arg(m_definition.name));
    if (ServiceInstanceLock::holder(pidFilePath()) != 0 && !stop())
        return false;
    if (!QFile::remove(registrationPath()))
        return fail(QStringLiteral("Cannot remove %1").arg(registrationPath()));
    QFile::remove(pidFilePath());
    return true;
}

bool PlainServiceBackend::start()
{
    clearError();
    if (!_isInstalled())
        return fail(QStringLiteral("The service \"%1\" is not installed").arg(m_definition.name));
    if (ServiceInstanceLock::holder(pidFilePath()) != 0)
        return fail(QStringLiteral("The service \"%1\" is already running").arg(m_definition.name));
    const QSettings registration(registrationPath(), QSettings::IniFormat);
    QProcess process;
    process.setProgram(registration.value(keyProgram).toString());
    process.setWorkingDirectory(registration.value(keyWorkingDirectory).toString());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(servicePidFileVariable), pidFilePath());
    environment.insert(QString::fromLatin1(serviceControlVariable), controlSocketPath());
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(logFilePath(), QIODevice::Append);
    process.setStandardErrorFile(logFilePath(), QIODevice::Append);
    qint64 pid = 0;
    if (!process.startDetached(&pid))
        return fail(QStringLiteral("Cannot start %1").arg(process.program()));
    // The instance is up once it holds its pid file and has written its pid
    // there, which it does after its core started.
    QDeadlineTimer deadline(m_startTimeoutMs);
    while (!deadline.hasExpired()) {
        if (ServiceInstanceLock::readyHolder(pidFilePath()) == pid_t(pid))
            return true;
        if (!processExists(pid_t(pid)))
            return fail(QStringLiteral("The service ended while starting; see %1").arg(logFilePath()));
        QThread::msleep(pollMs);
    }
    return fail(QStringLiteral("The service did not report running within %1 ms").arg(m_startTimeoutMs));
}

bool PlainServiceBackend::stop()
{
    clearError();
    const pid_t pid = ServiceInstanceLock::holder(pidFilePath());
    if (pid == 0)
        return fail(QStringLiteral("The service \"%1\" is not running").arg(m_definition.name));
    if (::kill(pid, SIGTERM) != 0)
        return fail(QStringLiteral("Cannot signal the service (pid %1)").arg(pid));
    // The instance lets go of its pid file once its core is down; stopped
    // means that and the process gone.
    QDeadlineTimer deadline(m_stopTimeoutMs);
    while (!deadline.hasExpired()) {
        if (ServiceInstanceLock::holder(pidFilePath()) != pid && !processExists(pid))
            return true;
        QThread::msleep(pollMs);
    }
    return fail(QStringLiteral("The service did not stop within %1 ms").arg(m_stopTimeoutMs));
}

ServiceState PlainServiceBackend::state()
{
    clearError();
    if (!_isInstalled())
        return ServiceState::NotInstalled;
    return ServiceInstanceLock::holder(pidFilePath()) != 0 ? ServiceState::Running
                                                           : ServiceState::Stopped;
}

ServiceStartType PlainServiceBackend::startType()
{
    const QSettings registration(registrationPath(), QSettings::IniFormat);
    return startTypeFromSetting(registration.value(keyStartType).toString());
}
