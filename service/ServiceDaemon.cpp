/*
 * Turns the service program's switches into one action against the back end and returns the
 * process's exit code. exec takes root's run lock for the switches that change the service, then
 * _runOption dispatches. Without a known switch, _runService takes the instance lock, hooks the
 * signals and the control socket, and lets the event loop call start. When the loop ends, stop
 * runs. Install, uninstall and terminate report through _report, which prints either the back
 * end's error or a done line. selectConfiguration must run before anything opens the
 * configuration.
 */
#include "service/ServiceDaemon.h"

#include "common/ConfigHandler.h"
#include "common/ConfigHandlerKey.h"
#include "common/StartTypeSetting.h"
#include "service/ServiceAccount.h"
#include "service/ServiceControlServer.h"
#include "service/ServiceCore.h"
#include "service/ServiceInstanceLock.h"
#include "service/ServiceOptionCode.h"
#include "service/ServiceSignalHandler.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>

#include <memory>

#include <unistd.h>

namespace {
// Every failing path returns this; success returns 0.
constexpr int exitFailure = 1;

// The switches that change the service: root's runs of these take turns.
bool changesTheService(int option)
{
    // Only these three take the lock; verbose, command, help and the run as the service never do.
    return option == ServiceOptionInstall || option == ServiceOptionUninstall
           || option == ServiceOptionTerminate;
}

void print(const QString &text)
{
    QTextStream(stdout) << text << Qt::endl;
}

void printError(const QString &text)
{
    QTextStream(stderr) << text << Qt::endl;
}
}

ServiceDaemon::ServiceDaemon(const QStringList &arguments, const ServiceDefinition &definition,
                             ServiceCore &core, ServiceBackend &backend, const ServiceLog &log,
                             QObject *parent)
    : QObject(parent),
      m_arguments(arguments),
      m_definition(definition),
      m_core(core),
      m_backend(backend),
      m_log(log),
      m_runLockFolder(ServiceRunLock::defaultFolder(definition))
{
}

void ServiceDaemon::setRunLock(const QString &folder, int waitMs)
{
    m_runLockFolder = folder;
    m_runLockWaitMs = waitMs;
}

void ServiceDaemon::logMessage(const QString &text, ServiceLog::MessageType type) const
{
    m_log.logMessage(text, type);
}

void ServiceDaemon::selectConfiguration()
{
    ConfigHandler::setLocalScope(usesSystemScope(m_arguments));
    if (serviceOptionCode(m_arguments) == ServiceOptionInstall) {
        // Read only: the install registers the service and prepares no
        // scope (the service's run prepares its own).
        const QString startType =
            ConfigHandler::unpreparedValue(ConfigHandlerKey::DaemonStartType);
        logMessage(QStringLiteral("Install type: ") + StartTypeSetting::excerpt(startType), ServiceLog::Information);
        // The start type read here is the one _install later hands to the back end.
        setStartupType(startTypeFromSetting(startType));
    }
}

int ServiceDaemon::exec()
{
    const int option = serviceOptionCode(m_arguments);
    // Held until we return: whatever this run finds (a running instance, a
    // free pid file), no other run of root's changes meanwhile.
    ServiceRunLock runLock;
    // Only root (effective uid 0) takes the lock; other callers run unlocked. When the lock is not
    // had in time, the switch is not run at all.
    if (::geteuid() == 0 && changesTheService(option)
        && !runLock.acquireFor(m_definition, m_runLockFolder, m_runLockWaitMs)) {
        printError(runLock.errorText());
        return exitFailure;
    }
    return _runOption(option);
}

int ServiceDaemon::_runOption(int option)
{
    switch (option) {
    case ServiceOptionInstall:
        return _install();
    case ServiceOptionUninstall:
        return _report(m_backend.uninstall(), QStringLiteral("The service \"%1\" is uninstalled."));
    case ServiceOptionVerbose:
        return _printStatus();
    case ServiceOptionExec:
        return _runService();
    case ServiceOptionTerminate:
        return _report(m_backend.stop(), QStringLiteral("The service \"%1\" is stopped."));
    case ServiceOptionPause:
    case ServiceOptionResume:
        // Refused here, so a pause or resume request never reaches the pause and resume members.
        printError(QStringLiteral("The service \"%1\" cannot be paused or resumed.")
                       .arg(m_definition.name));
        return exitFailure;
    case ServiceOptionCommand:
        return _sendCommand();
    case ServiceOptionHelp:
        return _printHelp();
    default:
        return _runService();
    }
}

int ServiceDaemon::runInForeground(ServiceCore &core)
{
    ServiceSignalHandler signalHandler;
    QObject::connect(&signalHandler, &ServiceSignalHandler::signalReceived,
                     [] { QCoreApplication::exit(0); });
    // A failed start still gets stop, which is fine after a failed start, and the run returns 1
    // without entering the event loop.
    if (!core.start()) {
        core.stop();
        return exitFailure;
    }
    qInfo().noquote()
        << QStringLiteral("The database service listens on %1").arg(core.listenerUrl());
    // Runs until the signal handler exits the loop with 0; the core is stopped only after the loop
    // returns.
    const int code = QCoreApplication::exec();
    core.stop();
    return code;
}

void ServiceDaemon::start()
{
    // A second start is ignored. m_running also keeps stop a no-op until the core has really
    // started.
    if (m_running)
        return;
    // A core that does not start has said why (its port, or its database
    // and the cause): one line for one failure.
    if (!m_core.start()) {
        m_core.stop();
        QCoreApplication::exit(exitFailure);
        return;
    }
    m_running = true;
    // The pid is written only after a successful start, so readers of the pid file see the
    // instance as ready only from here on.
    m_instanceLock.markReady();
}

void ServiceDaemon::stop()
{
    if (!m_running)
        return;
    m_core.stop();
    m_running = false;
}

void ServiceDaemon::processCommand(int code)
{
    // A received command is only logged, at error level, with its code appended: code 5 logs
    // "ServiceDaemon::processCommand5".
    logMessage(QStringLiteral("ServiceDaemon::processCommand") + QString::number(code),
               ServiceLog::Error);
}

int ServiceDaemon::_runService()
{
    logMessage(QStringLiteral("DB file is located at ") + ConfigHandler::dataDbPath(),
               ServiceLog::Information);
    // The lock comes first: while we hold it no other instance of this
    // registration runs, so a socket file left at the control path is stale.
    const QString pidFile = qEnvironmentVariable(servicePidFileVariable);
    // With the variable unset or empty, no instance lock is taken and the run goes ahead without
    // one.
    if (!pidFile.isEmpty() && !m_instanceLock.acquire(pidFile)) {
        logMessage(m_instanceLock.errorText(), ServiceLog::Error);
        return exitFailure;
    }
    ServiceSignalHandler signalHandler;
    connect(&signalHandler, &ServiceSignalHandler::signalReceived, this, [this] {
        stop();
        QCoreApplication::exit(0);
    });
    ServiceControlServer control;
    const QString controlPath = qEnvironmentVariable(serviceControlVariable);
    if (!controlPath.isEmpty()) {
        // A failed listen is only a warning: the service still runs, just without taking commands.
        if (control.listen(controlPath))
            connect(&control, &ServiceControlServer::commandReceived, this,
                    &ServiceDaemon::processCommand);
        else
            logMessage(QStringLiteral("No control socket at %1: %2")
                           .arg(controlPath, control.errorText()),
                       ServiceLog::Warning);
    }
    // Deferred to the event loop because QCoreApplication::exit does nothing before exec runs;
    // called from the loop, a failed start can end it with code 1.
    QTimer::singleShot(0, this, &ServiceDaemon::start);
    const int code = QCoreApplication::exec();
    // The core is stopped before the instance lock is let go, so no other instance can start while
    // this one still shuts down.
    stop();
    m_instanceLock.release();
    return code;
}

int ServiceDaemon::_install()
{
    // Asked before installing, so the refusal carries the back end's reason.
    if (!m_backend.canInstall()) {
        printError(QStringLiteral("Cannot install the service \"%1\": %2")
                       .arg(m_definition.name, m_backend.errorText()));
        return exitFailure;
    }
    return _report(m_backend.install(m_startType), QStringLiteral("The service \"%1\" is installed."));
}

int ServiceDaemon::_sendCommand()
{
    bool ok = false;
    // The code is the third argument, after the program name and the switch. When it is missing,
    // the empty value fails toInt, so ok stays false and the range message is printed.
    const int code = m_arguments.value(2).toInt(&ok, 10);
    if (!ok || code < ServiceControlServer::minCode || code > ServiceControlServer::maxCode) {
        printError(QStringLiteral("The command switch needs a code from %1 to %2.")
                       .arg(ServiceControlServer::minCode)
                       .arg(ServiceControlServer::maxCode));
        return exitFailure;
    }
    if (m_backend.state() == ServiceState::NotInstalled) {
        printError(QStringLiteral("The service \"%1\" is not installed").arg(m_definition.name));
        return exitFailure;
    }
    // Root's service runs under its account; anybody else's as themselves.
    uid_t serviceUid = ::geteuid();
    gid_t serviceGid = 0;
    QString error;
    if (serviceUid == 0
        && !ServiceAccount::find(m_definition.account, serviceUid, serviceGid, error)) {
        printError(error);
        return exitFailure;
    }
    if (!ServiceControlServer::sendCommand(m_backend.controlSocketPath(), code, serviceUid,
                                           error)) {
        printError(error);
        return exitFailure;
    }
    return 0;
}

int ServiceDaemon::_printStatus()
{
    const ServiceState state = m_backend.state();
    print(QStringLiteral("%1 -- %2").arg(m_definition.name, m_definition.description));
    print(QStringLiteral("Back end: %1").arg(m_backend.name()));
    print(QStringLiteral("State: %1").arg(serviceStateText(state)));
    // The start type is shown only for an installed service, and any type other than Auto prints
    // as Manual.
    if (state != ServiceState::NotInstalled)
        print(QStringLiteral("Start type: %1")
                  .arg(m_backend.startType() == ServiceStartType::Auto ? QStringLiteral("Auto")
                                                                       : QStringLiteral("Manual")));
    return 0;
}

int ServiceDaemon::_printHelp()
{
    // Only the file name is shown: "/usr/sbin/prog" prints as "prog".
    const QString program = QFileInfo(m_arguments.value(0)).fileName();
    print(QStringLiteral(
              "%1 -[i|u|e|t|p|r|c|v|h]\n"
              "\t-i(nstall)\t: Install the service\n"
              "\t-u(ninstall)\t: Uninstall the service\n"
              "\t-e(xec)\t\t: Run as a regular program (for debugging)\n"
              "\t-t(erminate)\t: Stop the service\n"
              "\t-p(ause)\t: Pause the service (refused: it cannot be paused)\n"
              "\t-r(esume)\t: Resume the service (refused: it cannot be paused)\n"
              "\t-c(ommand) num\t: Send command code num (%2..%3) to the service\n"
              "\t-v(erbose)\t: Print the service's state\n"
              "\t-h(elp)\t\t: Print this help\n"
              "\tenable_debug\t: Run in the foreground on the public configuration\n"
              "\tNo arguments\t: Run as the service")
              .arg(program)
              .arg(ServiceControlServer::minCode)
              .arg(ServiceControlServer::maxCode));
    return 0;
}

int ServiceDaemon::_report(bool success, const QString &doneText)
{
    // On failure the user sees the back end's own error text. On success, %1 in doneText takes the
    // service name.
    if (!success) {
        printError(m_backend.errorText());
        return exitFailure;
    }
    print(doneText.arg(m_definition.name));
    return 0;
}
