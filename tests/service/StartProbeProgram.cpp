// A service program that tells what it got of its starter. Once it holds
// the pid file its back end names it prints, on its output (the service's
// log), "probe: " lines: what a search of its session keyring for the key
// "pylo-start-probe" finds, its session keyring (type;uid;gid;perm;name)
// and its memory policy. With PYLO_START_PROBE_WORK_MS it then works that
// much CPU time before it is ready, as a start busy checking a large
// database; with PYLO_START_PROBE_READY_FILE as well, it is ready as soon as
// that file is there (a start whose end the test chooses). Ready, it runs
// until SIGTERM or SIGINT; with PYLO_START_PROBE_END_FILE it then lets go
// of its pid file and ends only once that file is there (a service that
// takes a while to close).
#include "service/ServiceBackend.h"
#include "service/ServiceInstanceLock.h"
#include "service/ServiceSignalHandler.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <linux/keyctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
void report(const char *what, const QByteArray &found)
{
    std::printf("probe: %s: %s\n", what, found.constData());
}

QByteArray errorName(int error) { return QByteArray(std::strerror(error)); }

void reportKeys()
{
    const long key = ::syscall(SYS_keyctl, KEYCTL_SEARCH, KEY_SPEC_SESSION_KEYRING, "user",
                               "pylo-start-probe", 0);
    if (key < 0) {
        report("key search", errorName(errno));
    } else {
        char secret[64] = {};
        const long size = ::syscall(SYS_keyctl, KEYCTL_READ, key, secret, sizeof secret - 1);
        report("key search",
               size < 0 ? "found, " + errorName(errno) : "found, read " + QByteArray(secret));
    }
    char description[256] = {};
    const long size = ::syscall(SYS_keyctl, KEYCTL_DESCRIBE, KEY_SPEC_SESSION_KEYRING, description,
                                sizeof description - 1);
    report("session keyring", size < 0 ? errorName(errno) : QByteArray(description));
}

void reportMemoryPolicy()
{
    int mode = -1;
    if (::syscall(SYS_get_mempolicy, &mode, nullptr, 0, nullptr, 0) != 0)
        report("memory policy", errorName(errno));
    else
        report("memory policy", QByteArray::number(mode));
}

// Works on the CPU until the process has used `ms` of CPU time, however
// long a quota makes that take, or until `readyFile` is there.
void work(int ms, const QByteArray &readyFile)
{
    timespec used = {};
    volatile unsigned long sum = 0;
    do {
        for (int i = 0; i < 100000; ++i)
            sum = sum + unsigned(i);
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    } while (used.tv_sec * 1000 + used.tv_nsec / 1000000 < ms
             && (readyFile.isEmpty() || ::access(readyFile.constData(), F_OK) != 0));
}
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ServiceInstanceLock lock;
    const QString pidFile = qEnvironmentVariable(servicePidFileVariable);
    if (!lock.acquire(pidFile)) {
        std::fprintf(stderr, "%s\n", qPrintable(lock.errorText()));
        return 1;
    }
    reportKeys();
    reportMemoryPolicy();
    std::fflush(stdout);
    work(qEnvironmentVariableIntValue("PYLO_START_PROBE_WORK_MS"),
         qgetenv("PYLO_START_PROBE_READY_FILE"));
    if (!lock.markReady()) {
        std::fprintf(stderr, "%s\n", qPrintable(lock.errorText()));
        return 1;
    }
    ServiceSignalHandler handler;
    QObject::connect(&handler, &ServiceSignalHandler::signalReceived, &app,
                     [] { QCoreApplication::exit(0); });
    const int code = QCoreApplication::exec();
    lock.release();
    const QByteArray endFile = qgetenv("PYLO_START_PROBE_END_FILE");
    while (!endFile.isEmpty() && ::access(endFile.constData(), F_OK) != 0)
        ::usleep(20000);
    return code;
}
