#include "service/ServiceControlTool.h"

#include "common/ConfigHandler.h"
#include "common/ConfigHandlerKey.h"
#include "service/PlainServiceBackend.h"
#include "servicecontrol/ServiceControlExitCode.h"
#include "service/SystemdServiceBackend.h"
#include "storage/DatabaseSnapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTextStream>

#include <sys/stat.h>
#include <unistd.h>

namespace {
void print(const QString &text) { QTextStream(stdout) << text << Qt::endl; }
void printError(const QString &text) { QTextStream(stderr) << text << Qt::endl; }

int failWith(int code, const QString &text)
{
    printError(text);
    return code;
}

// The account whose files a copy may read: under pkexec the user who asked
// for it, otherwise whoever runs us.
uid_t invokingUser()
{
    bool ok = false;
    const uint pkexecUid = qEnvironmentVariable("PKEXEC_UID").toUInt(&ok);
    return ::geteuid() == 0 && ok ? uid_t(pkexecUid) : ::getuid();
}

// Why `path` may not be read for the invoking user; empty when it may.
QString ownedEntryProblem(const QString &path, bool folder)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("%1 does not exist").arg(path);
    const bool rightKind = folder ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode);
    if (!rightKind)
        return QStringLiteral("%1 is not a %2").arg(path, folder ? QStringLiteral("folder")
                                                                 : QStringLiteral("regular file"));
    if (status.st_uid != invokingUser())
        return QStringLiteral("%1 does not belong to the calling user").arg(path);
    return QString();
}

ServiceStartType installStartType()
{
    const std::unique_ptr<QSettings> ini = ConfigHandler::openIni(ConfigHandler::systemScopeIniPath());
    const QString key = QStringLiteral("Daemon/") + ConfigHandler::keyName(ConfigHandlerKey::DaemonStartType);
    return startTypeFromSetting(ConfigHandler::readText(*ini, key));
}

ServiceDefinition databaseService(const QString &programPath)
{
    return ServiceDefinition::database(programPath, ConfigHandler::systemScopeBasePath());
}
}

ServiceControlTool::ServiceControlTool(BackendFactory factory) : m_factory(std::move(factory)) {}

std::unique_ptr<ServiceBackend> ServiceControlTool::systemBackend(const ServiceDefinition &definition)
{
    // The test systemd itself uses to tell whether it was booted with it.
    if (QFileInfo(QStringLiteral("/run/systemd/system")).isDir())
        return std::make_unique<SystemdServiceBackend>(definition);
    auto plain = std::make_unique<PlainServiceBackend>(
        definition, QStringLiteral("/var/lib/") + definition.identifier());
    plain->setStateReadableByAll(true);
    return plain;
}

int ServiceControlTool::run(const QString &programName, const QStringList &arguments)
{
    const ServiceControlRequest request = ServiceControlRequest::parse(arguments);
    switch (request.action) {
    case ServiceControlRequest::Invalid:
        printError(request.error);
        printError(ServiceControlRequest::usageText(programName));
        return ServiceControlExitCode::usage;
    case ServiceControlRequest::Help:
        print(ServiceControlRequest::usageText(programName));
        return ServiceControlExitCode::done;
    case ServiceControlRequest::Install:
        return _install(request);
    case ServiceControlRequest::CopyIni:
    case ServiceControlRequest::CopyDatabase:
        return _copy(request);
    default:
        return _runOnService(request);
    }
}

int ServiceControlTool::_runOnService(const ServiceControlRequest &request)
{
    const ServiceDefinition definition = databaseService(QString());
    if (request.serviceName != definition.name)
        return failWith(ServiceControlExitCode::usage,
                        QStringLiteral("Unknown service \"%1\"; only \"%2\" is managed here")
                            .arg(request.serviceName, definition.name));
    const std::unique_ptr<ServiceBackend> backend = m_factory(definition);
    switch (request.action) {
    case ServiceControlRequest::QueryState:
        return _queryState(*backend);
    case ServiceControlRequest::QueryStartType:
        return _queryStartType(*backend);
    case ServiceControlRequest::Pause:
    case ServiceControlRequest::Resume:
        return failWith(ServiceControlExitCode::refused,
                        QStringLiteral("The service \"%1\" cannot be paused or resumed.")
                            .arg(definition.name));
    default:
        return _change(*backend, request.action);
    }
}

int ServiceControlTool::_queryState(ServiceBackend &backend)
{
    const ServiceState state = backend.state();
    if (!backend.errorText().isEmpty())
        return failWith(ServiceControlExitCode::unavailable, backend.errorText());
    print(serviceStateText(state));
    switch (state) {
    case ServiceState::NotInstalled:
        return ServiceControlExitCode::stateNotInstalled;
    case ServiceState::Stopped:
    case ServiceState::StartPending:
        return ServiceControlExitCode::stateStopped;
    case ServiceState::StopPending:
    case ServiceState::Running:
        return ServiceControlExitCode::stateRunning;
    }
    return ServiceControlExitCode::internal;
}

int ServiceControlTool::_queryStartType(ServiceBackend &backend)
{
    const ServiceState state = backend.state();
    if (!backend.errorText().isEmpty())
        return failWith(ServiceControlExitCode::unavailable, backend.errorText());
    if (state == ServiceState::NotInstalled)
        return failWith(ServiceControlExitCode::notInstalled, QStringLiteral("not installed"));
    const ServiceStartType startType = backend.startType();
    if (!backend.errorText().isEmpty())
        return failWith(ServiceControlExitCode::unavailable, backend.errorText());
    if (startType == ServiceStartType::Auto) {
        print(QStringLiteral("Auto"));
        return ServiceControlExitCode::startAutomatic;
    }
    print(QStringLiteral("Manual"));
    return ServiceControlExitCode::startManual;
}

int ServiceControlTool::_change(ServiceBackend &backend, ServiceControlRequest::Action action)
{
    const ServiceState state = backend.state();
    if (!backend.errorText().isEmpty())
        return failWith(ServiceControlExitCode::unavailable, backend.errorText());
    if (state == ServiceState::NotInstalled)
        return failWith(ServiceControlExitCode::notInstalled, QStringLiteral("not installed"));
    if (!backend.canInstall())
        return failWith(ServiceControlExitCode::notPermitted, backend.errorText());
    bool done = false;
    if (action == ServiceControlRequest::Start)
        done = backend.start();
    else if (action == ServiceControlRequest::Stop)
        done = backend.stop();
    else
        done = backend.uninstall();
    if (!done)
        return failWith(ServiceControlExitCode::failed, backend.errorText());
    return ServiceControlExitCode::done;
}

QString ServiceControlTool::_programProblem(const QString &path) const
{
    if (!QDir::isAbsolutePath(path))
        return QStringLiteral("The service program must be given by an absolute path");
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("The service program %1 does not exist").arg(path);
    if (!S_ISREG(status.st_mode))
        return QStringLiteral("The service program %1 is not a regular file").arg(path);
    const bool ownerAccepted =
        status.st_uid == 0 || (m_callerOwnedProgramsAllowed && status.st_uid == ::getuid());
    if (!ownerAccepted)
        return QStringLiteral("The service program %1 must belong to root").arg(path);
    if (status.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("The service program %1 must not be writable by group or others").arg(path);
    if (!(status.st_mode & S_IXUSR))
        return QStringLiteral("The service program %1 is not executable").arg(path);
    return QString();
}

int ServiceControlTool::_install(const ServiceControlRequest &request)
{
    const QString problem = _programProblem(request.programPath);
    if (!problem.isEmpty())
        return failWith(ServiceControlExitCode::failed, QStringLiteral("install failed: ") + problem);
    const ServiceDefinition definition = databaseService(QDir::cleanPath(request.programPath));
    const std::unique_ptr<ServiceBackend> backend = m_factory(definition);
    if (!backend->canInstall())
        return failWith(ServiceControlExitCode::notPermitted, backend->errorText());
    // The service runs in the system scope's folder, which the copies
    // usually made already.
    if (!QDir().mkpath(definition.workingDirectory))
        return failWith(ServiceControlExitCode::failed,
                        QStringLiteral("install failed: cannot create %1").arg(definition.workingDirectory));
    if (!backend->install(installStartType()))
        return failWith(ServiceControlExitCode::failed, QStringLiteral("install failed: ") + backend->errorText());
    print(QStringLiteral("The service \"%1\" is installed.").arg(definition.name));
    return ServiceControlExitCode::done;
}

int ServiceControlTool::_copy(const ServiceControlRequest &request)
{
    const QString folder = QDir::cleanPath(request.publicFolder);
    if (!QDir::isAbsolutePath(folder))
        return failWith(ServiceControlExitCode::usage, QStringLiteral("The public folder must be an absolute path"));
    const bool ini = request.action == ServiceControlRequest::CopyIni;
    const QString source = folder + (ini ? QStringLiteral("/pylo_public.ini") : QStringLiteral("/data.db"));
    QString problem = ownedEntryProblem(folder, true);
    if (problem.isEmpty())
        problem = ownedEntryProblem(source, false);
    if (!problem.isEmpty())
        return failWith(ServiceControlExitCode::failed, QStringLiteral("copy failed: ") + problem);
    if (!ini && QFileInfo::exists(QFileInfo(ConfigHandler::systemScopeIniPath()).dir().filePath(QStringLiteral("data.db")))) {
        print(QStringLiteral("The system scope already has a database."));
        return ServiceControlExitCode::done;
    }
    // The copy code reads the public scope from the environment.
    qputenv("PUBLIC", QFile::encodeName(folder));
    const bool copied = ini ? ConfigHandler::syncToSystemScope() : ConfigHandler::copyDataDbToSystemScope(DatabaseSnapshot::copy);
    if (!copied)
        return failWith(ServiceControlExitCode::failed,
                        QStringLiteral("copy failed: cannot copy %1 into %2")
                            .arg(source, ConfigHandler::systemScopeBasePath()));
    print(QStringLiteral("Copied %1 into the system scope.").arg(source));
    return ServiceControlExitCode::done;
}
