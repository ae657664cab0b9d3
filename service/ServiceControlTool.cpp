#include "service/ServiceControlTool.h"

#include "common/ConfigHandler.h"
#include "common/ConfigHandlerKey.h"
#include "common/PrintableText.h"
#include "common/StartTypeSetting.h"
#include "service/PlainServiceBackend.h"
#include "service/ServiceAccount.h"
#include "service/ServiceRunLock.h"
#include "service/SettingsOwnerRecord.h"
#include "servicecontrol/ServiceControlExitCode.h"
#include "servicecontrol/ServiceControlFailure.h"
#include "servicecontrol/ServiceStartNotice.h"
#include "servicecontrol/SettingsOwnerNotice.h"
#include "service/SystemdServiceBackend.h"
#include "service/SystemScopeCopy.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTcpServer>
#include <QTextStream>

#include <algorithm>
#include <csignal>
#include <limits>

#include <unistd.h>

namespace {
void print(const QString &text) { QTextStream(stdout) << text << Qt::endl; }
void printError(const QString &text) { QTextStream(stderr) << text << Qt::endl; }

int failWith(int code, const QString &text)
{
    printError(text);
    return code;
}

// The request's public folder, clean; false, with the problem printed, when
// it is not an absolute path.
bool publicFolderOf(const ServiceControlRequest &request, QString &folder)
{
    folder = QDir::cleanPath(request.publicFolder);
    if (QDir::isAbsolutePath(folder))
        return true;
    printError(QStringLiteral("The public folder must be an absolute path"));
    return false;
}

// The account whose files a copy may read: under pkexec the user who asked
// for it, otherwise whoever runs us. False, with the problem printed, when
// PKEXEC_UID is there but not a plain decimal user id, which must never
// count as root's.
bool invokingUser(uid_t &user)
{
    user = ::getuid();
    if (::geteuid() != 0 || !qEnvironmentVariableIsSet("PKEXEC_UID"))
        return true;
    const QByteArray text = qgetenv("PKEXEC_UID");
    const bool digits = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
    bool ok = false;
    const qulonglong id = text.toULongLong(&ok, 10);
    // (uid_t)-1 is no user: the system calls take it for "unchanged".
    if (digits && ok && id < std::numeric_limits<uid_t>::max()) {
        user = uid_t(id);
        return true;
    }
    printError(QStringLiteral("PKEXEC_UID is \"%1\", which is not a user id; nothing is copied")
                   .arg(QString::fromLocal8Bit(text)));
    return false;
}

// The public folder a copy reads and the account it reads for; the exit
// code to end with when either cannot be taken, else done.
int copyRequest(const ServiceControlRequest &request, QString &folder, uid_t &caller)
{
    if (!publicFolderOf(request, folder))
        return ServiceControlExitCode::usage;
    if (!invokingUser(caller))
        return ServiceControlExitCode::notPermitted;
    return ServiceControlExitCode::done;
}

// The value of a key of the system scope's ini, read as the copies read
// files (the service's account may have put anything there); false, with
// `error`, when something is there that is not such a file.
bool systemIniValue(int key, QString &value, QString &error)
{
    return SystemScopeCopy::systemIniValue(ConfigHandler::keyPath(key), value, error);
}

// The start type the system scope's ini sets. Without a value (no ini yet,
// no key) the service is left to be started by hand; false, with `error`,
// when the ini cannot be read or its value is neither start type.
bool installStartType(ServiceStartType &startType, QString &error)
{
    QString value;
    if (!systemIniValue(ConfigHandlerKey::DaemonStartType, value, error))
        return false;
    if (value.isEmpty()) {
        startType = ServiceStartType::Manual;
        return true;
    }
    switch (StartTypeSetting::parse(value)) {
    case StartTypeSetting::Automatic:
        startType = ServiceStartType::Auto;
        return true;
    case StartTypeSetting::Manual:
        startType = ServiceStartType::Manual;
        return true;
    default:
        error = StartTypeSetting::errorText(value, ConfigHandler::systemScopeIniPath())
                + QStringLiteral("; set it to Auto or Manual, then try again");
        return false;
    }
}

QString startTypeName(ServiceStartType startType)
{
    return StartTypeSetting::text(startType == ServiceStartType::Auto ? StartTypeSetting::Automatic
                                                                      : StartTypeSetting::Manual);
}

// The port the system scope's ini gives the service; 0 when it gives none
// that a listener could take.
int systemIniPort()
{
    QString value;
    QString error;
    if (!systemIniValue(ConfigHandlerKey::port, value, error))
        return 0;
    bool ok = false;
    const int port = value.toInt(&ok);
    return ok && port > 0 && port <= 65535 ? port : 0;
}

// Whether another program listens on the port the system scope's ini gives
// the service; the service's own report of that is in its log, which is
// not shown here.
bool servicePortTaken(int &port)
{
    port = systemIniPort();
    if (port == 0)
        return false;
    QTcpServer probe;
    return !probe.listen(QHostAddress::AnyIPv4, quint16(port))
           && probe.serverError() == QAbstractSocket::AddressInUseError;
}

// Why a start failed: the back end's reason, and a taken port when that is
// the likely one (a service that runs holds its port itself; one that the
// start ended did not fail on its own).
QString startError(ServiceBackend &backend)
{
    const QString error = backend.errorText();
    int port = 0;
    if (!backend.startWasEnded() && backend.state() != ServiceState::Running && servicePortTaken(port))
        return error + QStringLiteral("; ") + ServiceControlFailure::portTakenText(port);
    return error;
}

// The service's last lines since the start that failed, on lines of their
// own: whoever asked for the start may have no right to read its log. What
// the service's account wrote there is shown escaped.
QString lastLinesText(ServiceBackend &backend)
{
    const QString lines = backend.lastLogLines();
    if (lines.isEmpty())
        return QString();
    QStringList shown;
    for (const QString &line : lines.split(QLatin1Char('\n')))
        shown << PrintableText::escaped(line);
    return QStringLiteral("\nThe service's last lines:\n") + shown.join(QLatin1Char('\n'));
}

// The notice of a start under way, when one is; true when it was printed.
bool printStartUnderWay(ServiceBackend &backend)
{
    const qint64 seconds = backend.startUnderWaySeconds();
    if (seconds < 0)
        return false;
    print(ServiceStartNotice::text(seconds));
    return true;
}

// A start or stop refused to an account that may not change the service:
// the controller asks for the rights it needs.
QString changeNotPermittedText(ServiceControlRequest::Action action)
{
    return QStringLiteral("%1 the service needs administrator rights; use the service controller "
                          "(PyloDBServiceController), which asks for them")
        .arg(action == ServiceControlRequest::Start ? QStringLiteral("Starting")
                                                    : QStringLiteral("Stopping"));
}

// What a failed -apply leaves, asked afresh: "the service is installed
// with start type Manual and running", or that it is no longer installed.
QString stateLeft(ServiceBackend &backend, bool asBefore)
{
    const ServiceState state = backend.state();
    if (!backend.errorText().isEmpty())
        return QStringLiteral("the service's state cannot be told: ") + backend.errorText();
    if (state == ServiceState::NotInstalled)
        return QStringLiteral("the service is no longer installed");
    const ServiceStartType startType = backend.startType();
    return QStringLiteral("the service is installed%1 with start type %2 and %3")
        .arg(asBefore ? QStringLiteral(" as before") : QString(), startTypeName(startType),
             serviceStateText(state));
}

ServiceDefinition databaseService(const QString &programPath)
{
    return ServiceDefinition::database(programPath, ConfigHandler::systemScopeBasePath());
}

// The requests that change the service or what it runs on: root's runs of
// these take turns. -prepare is not one of them: systemd runs it within a
// start, whose run holds the lock already.
bool changesTheService(ServiceControlRequest::Action action)
{
    switch (action) {
    case ServiceControlRequest::Start:
    case ServiceControlRequest::Stop:
    case ServiceControlRequest::Install:
    case ServiceControlRequest::Uninstall:
    case ServiceControlRequest::CopyIni:
    case ServiceControlRequest::CopyDatabase:
    case ServiceControlRequest::Setup:
    case ServiceControlRequest::Apply:
        return true;
    default:
        return false;
    }
}
}

ServiceControlTool::ServiceControlTool(BackendFactory factory)
    : m_factory(std::move(factory)),
      m_runLockFolder(ServiceRunLock::defaultFolder(databaseService(QString())))
{}

void ServiceControlTool::setRunLock(const QString &folder, int waitMs)
{
    m_runLockFolder = folder;
    m_runLockWaitMs = waitMs;
}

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
    // A reader that went away (a controller closed during ▶) never ends a
    // run half-way: what is printed then is lost, and the run goes on.
    std::signal(SIGPIPE, SIG_IGN);
    const ServiceControlRequest request = ServiceControlRequest::parse(arguments);
    // Held until we return: whatever one run finds (a stopped service, a
    // free pid file), no other run changes meanwhile. A run that waits
    // while another's start is under way says so.
    ServiceRunLock runLock;
    const auto whenWaiting = [this] { printStartUnderWay(*m_factory(databaseService(QString()))); };
    if (::geteuid() == 0 && changesTheService(request.action)
        && !runLock.acquireFor(databaseService(QString()), m_runLockFolder, m_runLockWaitMs,
                               whenWaiting))
        return failWith(ServiceControlExitCode::failed, runLock.errorText());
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
    case ServiceControlRequest::Setup:
        return _setup(request);
    case ServiceControlRequest::Apply:
        return _apply(request);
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
    case ServiceControlRequest::Prepare:
        return _prepare(*backend);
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
    if (state == ServiceState::StartPending)
        printStartUnderWay(backend);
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
    print(startTypeName(startType));
    return startType == ServiceStartType::Auto ? ServiceControlExitCode::startAutomatic
                                               : ServiceControlExitCode::startManual;
}

int ServiceControlTool::_change(ServiceBackend &backend, ServiceControlRequest::Action action)
{
    const ServiceState state = backend.state();
    if (!backend.errorText().isEmpty())
        return failWith(ServiceControlExitCode::unavailable, backend.errorText());
    if (state == ServiceState::NotInstalled)
        return failWith(ServiceControlExitCode::notInstalled, QStringLiteral("not installed"));
    if (!backend.canInstall())
        return failWith(ServiceControlExitCode::notPermitted,
                        ::geteuid() != 0 && action != ServiceControlRequest::Uninstall
                            ? changeNotPermittedText(action)
                            : backend.errorText());
    // Nothing was started, so no lines of the service's are shown.
    if (action == ServiceControlRequest::Start && printStartUnderWay(backend))
        return failWith(
            ServiceControlExitCode::startUnderWay,
            QStringLiteral("A start of the service \"%1\" is under way already; no second "
                           "one was started")
                .arg(databaseService(QString()).name));
    if (action == ServiceControlRequest::Start) {
        // Registered by an install that checked it; checked again, since the
        // program is started now.
        ServiceProgramPath program = _programPath();
        if (!program.isStillSafe(backend.registeredProgram()))
            return failWith(ServiceControlExitCode::failed,
                            ServiceControlFailure::programRefusedText(program.problem()));
    }
    bool done = false;
    if (action == ServiceControlRequest::Start)
        done = backend.start();
    else if (action == ServiceControlRequest::Stop)
        done = backend.stop();
    else
        done = backend.uninstall();
    if (!done)
        return failWith(ServiceControlExitCode::failed,
                        action == ServiceControlRequest::Start ? startError(backend) + lastLinesText(backend)
                                                               : backend.errorText());
    if (!backend.noticeText().isEmpty())
        print(backend.noticeText());
    return ServiceControlExitCode::done;
}

// Root's part of a start that the service manager makes (the systemd unit
// runs it before every start).
int ServiceControlTool::_prepare(ServiceBackend &backend)
{
    if (::geteuid() != 0)
        return failWith(
            ServiceControlExitCode::notPermitted,
            QStringLiteral("Preparing the start of the service needs root; run it as root"));
    if (!backend.prepareStart())
        return failWith(ServiceControlExitCode::failed, backend.errorText());
    return ServiceControlExitCode::done;
}

ServiceProgramPath ServiceControlTool::_programPath() const
{
    return ServiceProgramPath(m_callerOwnedProgramsAllowed, ::getuid());
}

int ServiceControlTool::_install(const ServiceControlRequest &request)
{
    QString message;
    const int code = _ensureInstalled(request.programPath, message);
    if (code != ServiceControlExitCode::done)
        return failWith(code, QStringLiteral("install failed: ") + message);
    print(message);
    return ServiceControlExitCode::done;
}

// Installs the program unless the service is installed with it already,
// with `startType`, or when none is given, the one the system scope's ini
// sets.
int ServiceControlTool::_ensureInstalled(const QString &programPath, QString &message,
                                         std::optional<ServiceStartType> startType)
{
    ServiceProgramPath check = _programPath();
    const QString program = check.resolve(programPath);
    if (program.isEmpty()) {
        message = ServiceControlFailure::installRefusedText(check.problem());
        return ServiceControlExitCode::failed;
    }
    const ServiceDefinition definition = databaseService(program);
    const std::unique_ptr<ServiceBackend> backend = m_factory(definition);
    const ServiceState state = backend->state();
    if (!backend->errorText().isEmpty()) {
        message = backend->errorText();
        return ServiceControlExitCode::unavailable;
    }
    if (state != ServiceState::NotInstalled) {
        const QString registered = backend->registeredProgram();
        if (registered == program) {
            message = QStringLiteral("The service \"%1\" is installed with %2.").arg(definition.name, program);
            return ServiceControlExitCode::done;
        }
        message = QStringLiteral("The service \"%1\" is installed with another program, %2")
                      .arg(definition.name, registered);
        return ServiceControlExitCode::failed;
    }
    if (!backend->canInstall()) {
        message = backend->errorText();
        return ServiceControlExitCode::notPermitted;
    }
    // The service runs in the system scope's folder, which the copies
    // usually made already.
    if (!SystemScopeCopy::prepareSystemRoot(message))
        return ServiceControlExitCode::failed;
    if (!ConfigHandler::makeOwnerOnlyPath(definition.workingDirectory)) {
        message = QStringLiteral("cannot create %1").arg(definition.workingDirectory);
        return ServiceControlExitCode::failed;
    }
    if (!startType) {
        ServiceStartType fromIni = ServiceStartType::Manual;
        if (!installStartType(fromIni, message))
            return ServiceControlExitCode::failed;
        startType = fromIni;
    }
    if (!backend->install(*startType)) {
        message = backend->errorText();
        return ServiceControlExitCode::failed;
    }
    message = QStringLiteral("The service \"%1\" is installed.").arg(definition.name);
    return ServiceControlExitCode::done;
}

int ServiceControlTool::_copy(const ServiceControlRequest &request)
{
    QString folder;
    uid_t caller = 0;
    if (const int code = copyRequest(request, folder, caller); code != ServiceControlExitCode::done)
        return code;
    SystemScopeCopy copy(caller, folder);
    _forService(copy);
    if (request.action == ServiceControlRequest::CopyIni) {
        QString error;
        if (!_copyIni(copy, caller, error))
            return failWith(ServiceControlExitCode::failed, error);
        print(QStringLiteral("Copied the settings of %1 into the system scope.").arg(folder));
        return ServiceControlExitCode::done;
    }
    switch (copy.copyDatabase()) {
    case SystemScopeCopy::DatabaseResult::Copied:
        print(QStringLiteral("Copied the database of %1 into the system scope.").arg(folder));
        return ServiceControlExitCode::done;
    case SystemScopeCopy::DatabaseResult::SystemScopeHasOne:
        print(QStringLiteral("The system scope already has a database."));
        return ServiceControlExitCode::done;
    default:
        return failWith(ServiceControlExitCode::failed, QStringLiteral("copy failed: ") + copy.errorText());
    }
}

// What the copies write into the system scope is the service's account's
// from the start: a running service reads it at once.
void ServiceControlTool::_forService(SystemScopeCopy &copy) const
{
    copy.setServiceAccount(m_factory(databaseService(QString()))->serviceAccount());
}

// Kept with the system scope it tells about, in the system root, which is
// root's: the system scope's own folder is the service's account's.
SettingsOwnerRecord ServiceControlTool::_settingsOwnerRecord()
{
    return SettingsOwnerRecord(ConfigHandler::systemRootPath(), SettingsOwnerNotice::recordName());
}

// Copies the caller's public ini (with the caller's key pair: the caller's
// programs trust only the caller's certificate) and, in root's runs,
// records the caller as whose settings the system scope holds now, with
// the port they give the service. Only root's copies can serve another
// account, so only root keeps the record.
bool ServiceControlTool::_copyIni(SystemScopeCopy &copy, uid_t caller, QString &error)
{
    if (!copy.copyIni()) {
        error = QStringLiteral("copy failed: ") + copy.errorText();
        return false;
    }
    if (::geteuid() != 0)
        return true;
    SettingsOwnerRecord record = _settingsOwnerRecord();
    if (record.write(caller, systemIniPort()))
        return true;
    error = QStringLiteral("The settings were copied, but whose they are could not be recorded: ")
            + record.errorText();
    return false;
}

// Whose settings the system scope holds: none when nothing is recorded (or
// the run is not root's).
bool ServiceControlTool::_settingsOwner(std::optional<uid_t> &owner, QString &error)
{
    owner.reset();
    if (::geteuid() != 0)
        return true;
    SettingsOwnerRecord record = _settingsOwnerRecord();
    if (record.read(owner))
        return true;
    error = record.errorText();
    return false;
}

// The copies of a start: the settings, then the database when the system
// scope has none. Done, or the exit code to end with.
int ServiceControlTool::_setupCopies(SystemScopeCopy &copy, uid_t caller)
{
    QString error;
    if (!_copyIni(copy, caller, error))
        return failWith(ServiceControlExitCode::failed, error);
    // A public database that is not there leaves the service to make its own.
    if (copy.copyDatabase() == SystemScopeCopy::DatabaseResult::Failed)
        return failWith(ServiceControlExitCode::setupIncomplete,
                        QStringLiteral("The database could not be copied for the service: ")
                            + copy.errorText());
    return ServiceControlExitCode::done;
}

// A start of the controller. The system scope holds one account's settings:
// the start of another account's controller copies nothing, so that it
// cannot take the port, the directory settings or the passwords from under
// the account that set the service up; it says whose they are, and its
// Apply replaces them. The install is done either way.
int ServiceControlTool::_setup(const ServiceControlRequest &request)
{
    QString folder;
    uid_t caller = 0;
    if (const int code = copyRequest(request, folder, caller); code != ServiceControlExitCode::done)
        return code;
    std::optional<uid_t> owner;
    QString error;
    if (!_settingsOwner(owner, error))
        return failWith(ServiceControlExitCode::failed, error);
    if (owner && *owner != caller) {
        print(SettingsOwnerNotice::text(ServiceAccount::nameOf(*owner)));
    } else {
        SystemScopeCopy copy(caller, folder);
        _forService(copy);
        if (const int code = _setupCopies(copy, caller); code != ServiceControlExitCode::done)
            return code;
    }
    if (!request.programPath.isEmpty()) {
        QString message;
        if (_ensureInstalled(request.programPath, message) != ServiceControlExitCode::done)
            return failWith(ServiceControlExitCode::setupIncomplete,
                            QStringLiteral("The service could not be installed: ") + message);
    }
    print(QStringLiteral("The service is set up."));
    return ServiceControlExitCode::done;
}

// The controller's Apply in one run: the settings into the system scope,
// then the installed service brought in line with them.
int ServiceControlTool::_apply(const ServiceControlRequest &request)
{
    QString folder;
    uid_t caller = 0;
    if (const int code = copyRequest(request, folder, caller); code != ServiceControlExitCode::done)
        return code;
    SystemScopeCopy copy(caller, folder);
    _forService(copy);
    QString message;
    if (!_copyIni(copy, caller, message))
        return failWith(ServiceControlExitCode::failed, message);
    if (!_applyToService(message))
        return failWith(ServiceControlExitCode::applyIncomplete,
                        QStringLiteral("The settings were copied, but the service could not take them: ") + message);
    print(QStringLiteral("Applied the settings of %1.").arg(folder));
    return ServiceControlExitCode::done;
}

// A start type that differs from the copied one is changed by installing
// the service again with its registered program; a service that ran is
// started again, since it takes its listener, session expiry, access policy
// and login information only once after its start (the secrets, and
// whether directory logins are on, it reads again at every login). When
// that install fails, the registration is put back as it was. A failure
// after the service was touched names the state it is left in.
bool ServiceControlTool::_applyToService(QString &message)
{
    const std::unique_ptr<ServiceBackend> backend = m_factory(databaseService(QString()));
    const ServiceState state = backend->state();
    if (!backend->errorText().isEmpty()) {
        message = backend->errorText();
        return false;
    }
    if (state == ServiceState::NotInstalled)
        return true;
    const bool ran = state != ServiceState::Stopped;
    ServiceStartType wanted = ServiceStartType::Manual;
    if (!installStartType(wanted, message))
        return false;
    const ServiceStartType installed = backend->startType();
    if (!backend->errorText().isEmpty() || !backend->canInstall()) {
        message = backend->errorText();
        return false;
    }
    const bool retype = installed != wanted;
    if (!ran && !retype)
        return true;
    // Checked before anything changes: a program that could not be
    // installed or started again must not leave the service down.
    const QString program = backend->registeredProgram();
    ServiceProgramPath check = _programPath();
    if (!check.isStillSafe(program)) {
        message = ServiceControlFailure::programRefusedText(check.problem());
        return false;
    }
    bool asBefore = false;
    bool startFailed = false;
    if (ran && !backend->stop())
        message = backend->errorText();
    else if (retype && !backend->uninstall())
        message = backend->errorText();
    else if (retype && _ensureInstalled(program, message, wanted) != ServiceControlExitCode::done)
        asBefore = _restore(*backend, program, installed, ran, message);
    else if (ran && !backend->start()) {
        message = startError(*backend);
        startFailed = true;
    } else
        return true;
    message = QStringLiteral("%1; %2.").arg(message, stateLeft(*backend, asBefore))
              + (startFailed ? lastLinesText(*backend) : QString());
    return false;
}

// Installs the program again with the start type it had and starts a
// service that ran; adds to `message` what failed of that. True when the
// registration is back.
bool ServiceControlTool::_restore(ServiceBackend &backend, const QString &program, ServiceStartType startType,
                                  bool ran, QString &message)
{
    QString error;
    if (_ensureInstalled(program, error, startType) != ServiceControlExitCode::done) {
        message += QStringLiteral("; installing it as before failed too: ") + error;
        return false;
    }
    if (ran && !backend.start())
        message += QStringLiteral("; starting it again failed: ") + startError(backend);
    return true;
}
