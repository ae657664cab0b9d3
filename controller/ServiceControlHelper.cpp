#include "controller/ServiceControlHelper.h"

#include "common/ConfigHandler.h"
#include "controller/ShellExecuteExHelper.h"
#include "servicecontrol/ServiceControlExitCode.h"
#include "servicecontrol/ServiceControlRequest.h"
#include "servicecontrol/ServiceProgramPath.h"
#include "servicecontrol/ServiceStartNotice.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include <unistd.h>

#include <algorithm>

namespace {
constexpr int pollIntervalMs = 200;
// A poll that hangs must not stop the polling for long.
constexpr int pollTimeLimitMs = 10000;
// Long enough for an administrator to answer pkexec's password prompt, for
// another run of the control program to finish first (it waits a minute at
// most) and for a restart: a stop (30 s, then a kill) and a start that
// keeps working, as on a large database (waited for up to ten minutes).
constexpr int commandTimeLimitMs = 15 * 60 * 1000;
// pkexec's own exit codes: the authorisation was refused or dismissed, or
// pkexec could not do its work. The control program never uses them.
constexpr int elevationRefused = 126;
constexpr int elevationFailed = 127;

const QString controlProgramName = QStringLiteral("pylo-servicectl");

QString defaultElevationProgram()
{
    if (::geteuid() == 0)
        return QString();
    const QString found = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    return found.isEmpty() ? QStringLiteral("pkexec") : found;
}

bool isWaitable(int code)
{
    return code == ServiceCommand::QueryState || code == ServiceCommand::QueryStartType
           || code == ServiceCommand::Install;
}

// Start, stop, install and uninstall change the system; pause and resume
// are refused by the control program anyway.
bool changesSystem(int code)
{
    return code == ServiceCommand::Start || code == ServiceCommand::Stop || code == ServiceCommand::Install
           || code == ServiceCommand::Uninstall;
}

bool isQuery(int code)
{
    return code == ServiceCommand::QueryState || code == ServiceCommand::QueryStartType;
}

const char *optionOf(int code)
{
    switch (code) {
    case ServiceCommand::Start:
        return "-s";
    case ServiceCommand::Stop:
        return "-t";
    case ServiceCommand::Resume:
        return "-r";
    case ServiceCommand::Pause:
        return "-p";
    case ServiceCommand::QueryState:
        return "-q";
    case ServiceCommand::QueryStartType:
        return "-qt";
    case ServiceCommand::Uninstall:
        return "-u";
    default:
        return nullptr;
    }
}

// The name the kernel keeps of a process's program; empty when it has gone.
QString processName(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

QList<qint64> childProcesses(qint64 pid)
{
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    QList<qint64> found;
    if (!children.open(QIODevice::ReadOnly))
        return found;
    for (const QByteArray &child : children.readAll().split(' ')) {
        if (const qint64 id = child.trimmed().toLongLong(); id > 0)
            found.append(id);
    }
    return found;
}

// The kernel keeps the first 15 bytes of a program's file name.
bool sameProgram(const QString &processName, const QString &fileName)
{
    constexpr int kKeptLength = 15;
    return !processName.isEmpty() && processName == fileName.left(kKeptLength);
}

QString exitCodeText(int exitCode)
{
    namespace Exit = ServiceControlExitCode;
    switch (exitCode) {
    case Exit::notInstalled:
        return QStringLiteral("The service is not installed.");
    case Exit::refused:
        return QStringLiteral("The service cannot be paused or resumed.");
    case Exit::usage:
        return QStringLiteral("The service-control program did not accept the command.");
    case Exit::unavailable:
        return QStringLiteral("The service manager cannot be asked.");
    case Exit::notPermitted:
        return QStringLiteral("The command needs administrator rights.");
    default:
        return QStringLiteral("The service command failed (exit code %1).").arg(exitCode);
    }
}
}

ServiceControlHelper *ServiceControlHelper::instance()
{
    static ServiceControlHelper *helper = new ServiceControlHelper;
    return helper;
}

ServiceControlHelper::ServiceControlHelper(QObject *parent)
    : QObject(parent),
      m_pollLauncher(new ShellExecuteExHelper(this)),
      m_pollTimer(new QTimer(this)),
      m_controlProgram(QDir(QCoreApplication::applicationDirPath()).filePath(controlProgramName)),
      m_elevationProgram(defaultElevationProgram()),
      m_timeLimitMs(commandTimeLimitMs)
{
    m_pollLauncher->setTimeLimit(pollTimeLimitMs);
    connect(m_pollLauncher, &ShellExecuteExHelper::exit, this,
            [this](const QString &, const QStringList &args, int code) {
                if (args != commandArguments(ServiceCommand::QueryState))
                    return;
                _takeQueryAnswer(code, m_pollLauncher->output());
                emit polled();
            });
    connect(m_pollTimer, &QTimer::timeout, this, &ServiceControlHelper::_pollTick);
}

ServiceControlHelper::~ServiceControlHelper() = default;

void ServiceControlHelper::init(const QString &serviceName, const QString &serviceFile)
{
    m_serviceName = serviceName;
    m_serviceFile = serviceFile;
    if (!isCommandAvailable())
        return;
    exec(ServiceCommand::QueryState, true);
    if (isCommandAvailable())
        m_pollTimer->start(pollIntervalMs);
}

QString ServiceControlHelper::serviceProgram() const
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(m_serviceFile);
}

QStringList ServiceControlHelper::commandArguments(int code) const
{
    if (code == ServiceCommand::Install)
        return {QStringLiteral("-i"), serviceProgram(), ServiceControlRequest::localSystemAccount};
    const char *option = optionOf(code);
    if (!option)
        return {};
    return {m_serviceName, QString::fromLatin1(option)};
}

QStringList ServiceControlHelper::commandLine(int code) const
{
    const QStringList arguments = commandArguments(code);
    if (arguments.isEmpty())
        return {};
    return _commandLine(arguments, changesSystem(code));
}

QStringList ServiceControlHelper::_commandLine(const QStringList &arguments, bool changesSystem) const
{
    QStringList line;
    if (changesSystem && !m_elevationProgram.isEmpty())
        line << m_elevationProgram;
    return line << m_controlProgram << arguments;
}

bool ServiceControlHelper::isCommandAvailable() const { return isExecutableFile(m_controlProgram); }

// Root runs only a control program that nobody but root can change, by its
// resolved path: whoever could swap the program beside a controller in a
// user's folder would have root run theirs. Empty, with errorText() set,
// when the control program is not one.
QString ServiceControlHelper::_programForRoot()
{
    QString problem;
    const QString resolved = _resolvedForRoot(problem);
    m_controlProgramRefused = resolved.isEmpty();
    if (m_controlProgramRefused)
        m_errorText = QStringLiteral("%1, so it is not run as administrator; nothing was changed.").arg(problem);
    return resolved;
}

QString ServiceControlHelper::_resolvedForRoot(QString &problem) const
{
    ServiceProgramPath check(QStringLiteral("service-control program"));
    const QString resolved = check.resolve(m_controlProgram);
    problem = check.problem();
    return resolved;
}

bool ServiceControlHelper::isPolling() const { return m_pollTimer->isActive(); }

int ServiceControlHelper::exec(int code, bool wait)
{
    if (!isCommandAvailable()) {
        m_errorText = QStringLiteral("The service-control program %1 was not found.").arg(m_controlProgram);
        return -1;
    }
    const QStringList line = commandLine(code);
    if (line.isEmpty())
        return -1;
    return _launch(code, line, wait && isWaitable(code));
}

int ServiceControlHelper::setUp(bool withInstall)
{
    QStringList arguments{QStringLiteral("-setup"), _publicFolder()};
    if (withInstall)
        arguments << serviceProgram() << ServiceControlRequest::localSystemAccount;
    return _runElevated(arguments);
}

int ServiceControlHelper::execAndWait(int code)
{
    if (!isCommandAvailable()) {
        m_errorText = QStringLiteral("The service-control program %1 was not found.").arg(m_controlProgram);
        return -1;
    }
    const QStringList line = commandLine(code);
    if (line.isEmpty())
        return -1;
    return _launch(code, line, true);
}

bool ServiceControlHelper::approvalAsked()
{
    if (m_waitedPid <= 0 || m_waitedProgram.isEmpty())
        return false;
    // pkexec becomes the program it was asked to run; a stand-in of a
    // script runs it as its child.
    const QList<qint64> children = childProcesses(m_waitedPid);
    const bool asked = sameProgram(processName(m_waitedPid), QFileInfo(m_elevationProgram).fileName())
                       && std::none_of(children.cbegin(), children.cend(), [this](qint64 child) {
                              return sameProgram(processName(child), m_waitedProgram);
                          });
    if (!asked)
        m_waitedProgram.clear();
    return asked;
}

int ServiceControlHelper::copyIniToSystemScope()
{
    return _runElevated({QStringLiteral("-copy-ini"), _publicFolder()});
}

int ServiceControlHelper::apply()
{
    return _runElevated({QStringLiteral("-apply"), _publicFolder()});
}

QString ServiceControlHelper::_publicFolder()
{
    return QFileInfo(ConfigHandler::publicFolderPath()).absoluteFilePath();
}

int ServiceControlHelper::_runElevated(const QStringList &arguments)
{
    if (!isCommandAvailable()) {
        m_errorText = QStringLiteral("The service-control program %1 was not found.").arg(m_controlProgram);
        return -1;
    }
    return _launch(-1, _commandLine(arguments, true), true);
}

int ServiceControlHelper::_launch(int code, QStringList line, bool wait)
{
    const QString program = line.first();
    const bool elevated = program != m_controlProgram;
    if (elevated || ::geteuid() == 0) {
        const QString forRoot = _programForRoot();
        if (forRoot.isEmpty())
            return -1;
        line[elevated ? 1 : 0] = forRoot;
    }
    if (!isExecutableFile(program)) {
        m_errorText = elevated ? QStringLiteral("The command needs administrator rights, but %1 cannot be run.")
                                     .arg(program)
                               : QStringLiteral("%1 cannot be run.").arg(program);
        return -1;
    }
    if (wait) {
        QString errorOutput;
        QString output;
        m_waitedProgram = elevated ? QFileInfo(line.at(1)).fileName() : QString();
        int exitCode = shellExecuteAndWait(line.first(), line.mid(1), nullptr, m_timeLimitMs,
                                           &errorOutput, &output, &m_waitedPid);
        m_waitedProgram.clear();
        m_outputText = output;
        if (code == ServiceCommand::Start && exitCode == ServiceControlExitCode::startUnderWay)
            _takeRunNotice(output);
        const bool answered = exitCode == 0
                              || (isQuery(code) && exitCode > 0 && exitCode <= ServiceControlExitCode::notInstalled);
        m_errorText = answered ? QString() : _failureText(exitCode, errorOutput, elevated);
        // A state the asker learns is reported like one the poll finds, and
        // the poll goes on from it.
        if (code == ServiceCommand::QueryState && _isState(exitCode))
            _takeQueryAnswer(exitCode, output);
        if (elevated && (exitCode == elevationRefused || exitCode == elevationFailed))
            exitCode = ServiceControlExitCode::failed;
        return exitCode;
    }
    auto *launcher = new ShellExecuteExHelper(this);
    launcher->setTimeLimit(m_timeLimitMs);
    // A start, stop or uninstall is finished whatever becomes of the
    // controller: its run goes on when the controller closes (or this
    // helper goes).
    launcher->setOutlivesLauncher(changesSystem(code));
    if (launcher->execute(line.first(), line.mid(1)) != 0) {
        delete launcher;
        m_errorText = QStringLiteral("%1 could not be started.").arg(program);
        return -1;
    }
    m_commandsUnderWay.append(code);
    connect(launcher, &ShellExecuteExHelper::exit, this,
            [this, launcher, code, elevated](const QString &, const QStringList &, int exitCode) {
                m_commandsUnderWay.removeOne(code);
                // A start refused because one is under way already failed
                // at nothing: the panel shows the start under way. Told by
                // the exit code alone: a run that waited for another start
                // prints its notice too, then fails for a cause of its own.
                const bool startUnderWay =
                    code == ServiceCommand::Start && exitCode == ServiceControlExitCode::startUnderWay;
                if (startUnderWay)
                    _takeRunNotice(launcher->output());
                else if (exitCode != 0 && !isQuery(code))
                    emit commandFailed(code, _failureText(exitCode, launcher->errorOutput(), elevated), exitCode);
                launcher->deleteLater();
            });
    return 0;
}

QString ServiceControlHelper::refusalText()
{
    return QStringLiteral("Administrator rights were refused or could not be asked for");
}

QString ServiceControlHelper::_failureText(int exitCode, const QString &errorOutput, bool elevated) const
{
    if (elevated && (exitCode == elevationRefused || exitCode == elevationFailed))
        return refusalText() + QStringLiteral("; nothing was changed.");
    if (exitCode < 0)
        return QStringLiteral("The service-control program did not finish in time or crashed.");
    if (errorOutput.isEmpty())
        return exitCodeText(exitCode);
    // The control program's one-line failures end without a full stop; more
    // lines quote others' words (a log's last lines) as they stand.
    const bool sentence = !errorOutput.contains(QLatin1Char('\n')) && errorOutput.back().isLetterOrNumber();
    return sentence ? errorOutput + QLatin1Char('.') : errorOutput;
}

void ServiceControlHelper::_pollTick()
{
    QString problem;
    const QString program = ::geteuid() == 0 ? _resolvedForRoot(problem) : m_controlProgram;
    // A query still under way makes the launcher refuse; this tick is skipped.
    if (!program.isEmpty())
        m_pollLauncher->execute(program, commandArguments(ServiceCommand::QueryState));
}

bool ServiceControlHelper::_isState(int code)
{
    return code >= ServiceControlExitCode::stateNotInstalled && code <= ServiceControlExitCode::stateRunning;
}

void ServiceControlHelper::_takeState(int state)
{
    // Only the three states count: a query that failed says nothing about
    // the service.
    if (!_isState(state)) {
        qDebug() << "ServiceControlHelper::_takeState no state from the query:" << state;
        return;
    }
    if (state == m_lastState)
        return;
    m_lastState = state;
    emit stateChanged(state);
}

// A state query's answer: the state, and beside it the notice of a start
// under way, or none. The state is reported first, so that whoever shows
// it finds the notice that came with it.
void ServiceControlHelper::_takeQueryAnswer(int state, const QString &output)
{
    if (!_isState(state)) {
        _takeState(state);
        return;
    }
    const qint64 seconds = ServiceStartNotice::find(output);
    const bool changed = seconds != m_startUnderWay;
    m_startUnderWay = seconds;
    _takeState(state);
    if (changed)
        emit startUnderWayChanged(seconds);
}

// The output of a start of the panel's own refused because one is under
// way: its notice is the latest word on that start until the next query.
// A run that waited for the run lock printed its notice as its wait began;
// the polls have told more since.
void ServiceControlHelper::_takeRunNotice(const QString &output)
{
    const qint64 seconds = ServiceStartNotice::find(output);
    if (seconds >= 0 && seconds != m_startUnderWay) {
        m_startUnderWay = seconds;
        emit startUnderWayChanged(seconds);
    }
}
