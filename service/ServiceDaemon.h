#pragma once

#include "service/ServiceBackend.h"
#include "service/ServiceDefinition.h"
#include "service/ServiceInstanceLock.h"
#include "service/ServiceLog.h"
#include "service/ServiceRunLock.h"

#include <QObject>
#include <QStringList>

class ServiceCore;

// The database service: interprets the service program's command-line
// switches (install, uninstall, verbose, exec, terminate, pause, resume,
// command, help) against a service back end and, without a switch, runs
// the core as the service: started from the event loop, stopped in order by
// SIGTERM or SIGINT, user commands taken from the control socket. Root's
// runs that change the service (install, uninstall, terminate) take turns
// with pylo-servicectl's through the same run lock (ServiceRunLock).
//
// Needs a QCoreApplication.
class ServiceDaemon : public QObject
{
    Q_OBJECT

public:
    ServiceDaemon(const QStringList &arguments, const ServiceDefinition &definition,
                  ServiceCore &core, ServiceBackend &backend, const ServiceLog &log,
                  QObject *parent = nullptr);

    // Picks the configuration scope for these arguments (system scope, or
    // the public one for an install) and takes an install's start type from
    // the ini as it is (preparing no scope). Runs before anything else opens
    // the configuration. Only the run as the service says where its
    // database file is: the switches open none.
    void selectConfiguration();

    // The start type an install registers; manual unless set.
    void setStartupType(ServiceStartType startType) { m_startType = startType; }
    // Where root's changing runs take their lock, and how long they wait for
    // it: ServiceRunLock's defaults unless set.
    void setRunLock(const QString &folder, int waitMs);
    void logMessage(const QString &text, ServiceLog::MessageType type) const;

    // Runs what the arguments ask for; the process's exit code.
    int exec();

    // The "enable_debug" run: the core in the foreground until SIGTERM or
    // SIGINT; 1 when the listener does not start.
    static int runInForeground(ServiceCore &core);

    // Brings the core up; when it does not start (it has said why), shuts
    // the core down and ends the event loop with code 1.
    void start();
    void stop();
    // The service cannot be paused: the pause and resume switches are
    // refused before a request reaches it, so these do nothing.
    void pause() {}
    void resume() {}
    void processCommand(int code);

private:
    int _runOption(int option);
    int _runService();
    int _install();
    int _sendCommand();
    int _printStatus();
    int _printHelp();
    int _report(bool success, const QString &doneText);

    QStringList m_arguments;
    ServiceDefinition m_definition;
    ServiceCore &m_core;
    ServiceBackend &m_backend;
    const ServiceLog &m_log;
    ServiceStartType m_startType = ServiceStartType::Manual;
    QString m_runLockFolder;
    int m_runLockWaitMs = ServiceRunLock::defaultWaitMs;
    bool m_running = false;
    // Held while the service runs; marked ready once the core started.
    ServiceInstanceLock m_instanceLock;
};
