// A service program that does nothing: it holds the pid file its back end
// names, ready at once, while it runs and ends on SIGTERM or SIGINT. With
// PYLO_IDLE_SERVICE_FAILS set it ends at once with 1, as a service that
// cannot start; with PYLO_IDLE_SERVICE_STOPS it stops itself (SIGSTOP) once
// it holds its pid file, before it is ready, as a start that hangs. With
// PYLO_IDLE_SERVICE_SAYS it first writes that text, as a line, on its
// error output (the service's log).
#include "service/ServiceBackend.h"
#include "service/ServiceInstanceLock.h"
#include "service/ServiceSignalHandler.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("PYLO_IDLE_SERVICE_SAYS"))
        std::fprintf(stderr, "%s\n", qgetenv("PYLO_IDLE_SERVICE_SAYS").constData());
    if (qEnvironmentVariableIsSet("PYLO_IDLE_SERVICE_FAILS")) {
        std::fprintf(stderr, "told to fail\n");
        return 1;
    }
    ServiceInstanceLock lock;
    const QString pidFile = qEnvironmentVariable(servicePidFileVariable);
    if (!pidFile.isEmpty() && !lock.acquire(pidFile)) {
        std::fprintf(stderr, "%s\n", qPrintable(lock.errorText()));
        return 1;
    }
    if (qEnvironmentVariableIsSet("PYLO_IDLE_SERVICE_STOPS"))
        std::raise(SIGSTOP);
    if (!pidFile.isEmpty() && !lock.markReady()) {
        std::fprintf(stderr, "%s\n", qPrintable(lock.errorText()));
        return 1;
    }
    ServiceSignalHandler handler;
    QObject::connect(&handler, &ServiceSignalHandler::signalReceived, &app, [] { QCoreApplication::exit(0); });
    return QCoreApplication::exec();
}
