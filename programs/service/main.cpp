// PyloDBService: the database service. "enable_debug" as the only argument
// runs the server core in the foreground on the public configuration;
// otherwise the command-line switches are interpreted, and without one the
// process runs as the service on the system configuration.
#include "common/ConfigHandler.h"
#include "programs/service/ServerCore.h"
#include "service/ServiceBackend.h"
#include "service/ServiceDaemon.h"
#include "service/ServiceDefinition.h"
#include "service/ServiceLog.h"
#include "service/ServiceLogRules.h"
#include "service/ServiceOptionCode.h"

#include <QCoreApplication>
#include <QDebug>

#include <malloc.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {
constexpr std::chrono::milliseconds startPause(2000);
// Replies of the whole data are made on many worker threads. With an
// allocator arena per thread, each arena keeps the memory of the largest
// reply it ever made, and the process grows with the number of workers
// (1.5 GB under 100 clients reading 10,000 devices). A few shared arenas
// reuse freed reply memory for the next reply instead.
constexpr int allocatorArenas = 2;
// A reply of the whole data, once sent, frees megabytes at once (40 MB for
// 100,000 devices). Given back to the system at every free, each next reply
// faulted its memory in again page by page, which took as long as writing
// the reply. The allocator keeps this much free memory instead;
// IdleMemoryTrim gives it back once the replies stop.
constexpr int allocatorKeptBytes = 64 * 1024 * 1024;
// Setting the above also fixes the size from which the allocator maps a
// block of its own, which it would otherwise raise as blocks are freed, at
// 128 KB: every reply body past it (390 KB for 1,000 devices) was mapped
// and faulted in afresh, a reply of 1,000 devices taking 5 ms instead of 3.
// This is the highest size the allocator itself would raise it to.
constexpr int allocatorMappedFrom = 32 * 1024 * 1024;

int runForeground(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ConfigHandler::setLocalScope(false);
    ServiceLogRules::apply();
    ServerCore core;
    return ServiceDaemon::runInForeground(core);
}

int runService(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = argumentList(argc, argv);
    const ServiceDefinition definition = ServiceDefinition::database(
        QCoreApplication::applicationFilePath(), ConfigHandler::systemScopeBasePath());
    const ServiceLog log(definition.identifier());
    const std::unique_ptr<ServiceBackend> backend = ServiceBackend::create(definition);
    ServerCore core;
    ServiceDaemon daemon(arguments, definition, core, *backend, log);
    daemon.selectConfiguration();
    // The switches read no settings: run in a folder another account
    // controls, they open nothing there.
    if (runsTheService(arguments))
        ServiceLogRules::apply();
    return daemon.exec();
}
}

int main(int argc, char *argv[])
{
    mallopt(M_ARENA_MAX, allocatorArenas);
    mallopt(M_TRIM_THRESHOLD, allocatorKeptBytes);
    mallopt(M_MMAP_THRESHOLD, allocatorMappedFrom);
    std::this_thread::sleep_for(startPause);
    const int result = isForegroundRun(argumentList(argc, argv)) ? runForeground(argc, argv)
                                                                 : runService(argc, argv);
    qDebug() << "main exit" << result;
    return result;
}
