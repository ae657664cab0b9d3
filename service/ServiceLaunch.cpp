#include "service/ServiceLaunch.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {
// The step at which the new process failed, reported with errno.
enum Step : int { Streams = 1, Descriptors, Limits, Priority, Account, Folder, Program };

struct Failure
{
    int step;
    int error;
};

QString stepText(int step)
{
    switch (step) {
    case Streams:
        return QStringLiteral("cannot set up its input and output");
    case Descriptors:
        return QStringLiteral("cannot close the descriptors of its starter");
    case Limits:
        return QStringLiteral(
            "cannot be given the resource limits of a service (its starter lowered "
            "them for good); start it from a shell without such limits");
    case Priority:
        return QStringLiteral(
            "cannot be given the normal priority (its starter lowered it for good); "
            "start it from a process that is not niced");
    case Account:
        return QStringLiteral("cannot take on the service's account");
    case Folder:
        return QStringLiteral("cannot enter its working folder");
    default:
        return QStringLiteral("cannot be run");
    }
}

// The resource limits a service starts with, whoever started it: none on
// time, file size, data and address space; the usual 8 MiB main stack; no
// core file unless the account asks (the memory holds the database and the
// key); 1024 descriptors, up to 524288 on request (the service itself uses
// a few hundred at most); the kernel's defaults for the rest. A hard limit
// that root cannot raise (no CAP_SYS_RESOURCE) stays as it is, the soft one
// below it; the start fails when a soft limit then stays below `least`,
// the least the service runs with.
struct FreshLimit
{
    int resource;
    rlim_t soft;
    rlim_t hard;
    rlim_t least;
};

constexpr rlim_t kNone = RLIM_INFINITY;
constexpr rlim_t kMiB = 1024 * 1024;
constexpr FreshLimit kFreshLimits[] = {
    {RLIMIT_CPU, kNone, kNone, kNone},
    {RLIMIT_FSIZE, kNone, kNone, kNone},
    {RLIMIT_DATA, kNone, kNone, kNone},
    {RLIMIT_AS, kNone, kNone, kNone},
    {RLIMIT_RSS, kNone, kNone, 0},
    {RLIMIT_STACK, 8 * kMiB, kNone, 8 * kMiB},
    {RLIMIT_CORE, 0, kNone, 0},
    {RLIMIT_NOFILE, 1024, 524288, 1024},
    {RLIMIT_NPROC, kNone, kNone, 0},
    {RLIMIT_MEMLOCK, 8 * kMiB, 8 * kMiB, 0},
    {RLIMIT_LOCKS, kNone, kNone, 0},
    {RLIMIT_SIGPENDING, kNone, kNone, 0},
    {RLIMIT_MSGQUEUE, 819200, 819200, 0},
    {RLIMIT_NICE, 0, 0, 0},
    {RLIMIT_RTPRIO, 0, 0, 0},
    {RLIMIT_RTTIME, kNone, kNone, 0},
};

// In the new process from here on: only async-signal-safe calls.
[[noreturn]] void failStep(int pipe, int step)
{
    const Failure failure{step, errno};
    [[maybe_unused]] const ssize_t written = ::write(pipe, &failure, sizeof failure);
    ::_exit(127);
}

// Every signal as a new process has it: handled by default, none blocked
// (an ignored signal would stay ignored through execve).
void resetSignals()
{
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    ::sigemptyset(&byDefault.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP)
            ::sigaction(signal, &byDefault, nullptr);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Closes every descriptor from 3 on but `keep`.
bool closeAllBut(int keep)
{
    if ((keep == 3 || ::close_range(3, unsigned(keep) - 1, 0) == 0)
        && ::close_range(unsigned(keep) + 1, ~0U, 0) == 0)
        return true;
    // A kernel without close_range (before 5.9): one by one, up to the
    // highest descriptor the process could ever have had.
    struct rlimit files;
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
        return false;
    const rlim_t highest = std::min<rlim_t>(files.rlim_max, 1 << 20);
    for (rlim_t fd = 3; fd < highest; ++fd) {
        if (int(fd) != keep)
            ::close(int(fd));
    }
    return true;
}

// The error pipe, the input and the output above the standard streams
// first (any of them may be one of 0 to 2 when our starter closed those);
// then the streams are set, and every other descriptor, those our starter
// handed us included, closed. The pipe stays open, closed by execve.
int setUpDescriptors(const ServiceLaunch &launch, int nullFd, int errorPipe)
{
    const int report = ::fcntl(errorPipe, F_DUPFD_CLOEXEC, 3);
    if (report < 0)
        ::_exit(127);
    const int input = ::fcntl(nullFd, F_DUPFD_CLOEXEC, 3);
    const int output = ::fcntl(launch.logFd, F_DUPFD_CLOEXEC, 3);
    if (input < 0 || output < 0 || ::dup2(input, STDIN_FILENO) < 0
        || ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(output, STDERR_FILENO) < 0)
        failStep(report, Streams);
    if (!closeAllBut(report))
        failStep(report, Descriptors);
    return report;
}

bool setFreshLimits()
{
    for (const FreshLimit &fresh : kFreshLimits) {
        struct rlimit limit = {fresh.soft, fresh.hard};
        if (::setrlimit(fresh.resource, &limit) == 0)
            continue;
        struct rlimit current;
        if (::getrlimit(fresh.resource, &current) != 0)
            return false;
        limit.rlim_max = std::min(fresh.hard, current.rlim_max);
        limit.rlim_cur = std::min(fresh.soft, limit.rlim_max);
        if (::setrlimit(fresh.resource, &limit) != 0)
            return false;
        if (limit.rlim_cur < fresh.least) {
            errno = EPERM;
            return false;
        }
    }
    return true;
}

// The normal time-sharing policy at priority 0, and the I/O priority that
// follows from it.
bool setNormalPriority()
{
    const sched_param normal = {};
    constexpr int ioprioWhoProcess = 1;
    return ::sched_setscheduler(0, SCHED_OTHER, &normal) == 0
           && ::setpriority(PRIO_PROCESS, 0, 0) == 0
           && ::syscall(SYS_ioprio_set, ioprioWhoProcess, 0, 0) == 0;
}

[[noreturn]] void runProgram(const ServiceLaunch &launch, int nullFd, int errorPipe,
                             const char *program, const char *folder, char *const argv[],
                             char *const envp[])
{
    resetSignals();
    const int report = setUpDescriptors(launch, nullFd, errorPipe);
    ::umask(077);
    // While still root: whatever its starter set (a pkexec run from a
    // niced shell with a file-size limit) never reaches the service.
    if (launch.asAccount && !setFreshLimits())
        failStep(report, Limits);
    if (launch.asAccount && !setNormalPriority())
        failStep(report, Priority);
    if (launch.asAccount
        && (::setgroups(0, nullptr) != 0 || ::setresgid(launch.gid, launch.gid, launch.gid) != 0
            || ::setresuid(launch.uid, launch.uid, launch.uid) != 0))
        failStep(report, Account);
    // Never root: whatever was asked, a process that still has (or can take
    // back) root's rights does not run the program.
    if (::getuid() == 0 || ::geteuid() == 0 || ::setuid(0) == 0) {
        errno = EPERM;
        failStep(report, Account);
    }
    if (::chdir(folder) != 0)
        failStep(report, Folder);
    ::execve(program, argv, envp);
    failStep(report, Program);
}

bool readAll(int fd, void *data, size_t size)
{
    auto *bytes = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t got = ::read(fd, bytes, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= size_t(got);
    }
    return true;
}
}

pid_t ServiceLaunch::start(QString &error) const
{
    // Everything the new process uses is made before it is forked.
    const QByteArray programPath = QFile::encodeName(program);
    const QByteArray folder = QFile::encodeName(workingDirectory);
    std::vector<QByteArray> variables;
    for (const QString &variable : environment)
        variables.push_back(variable.toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    QByteArray programName = programPath;
    char *const argv[] = {programName.data(), nullptr};

    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int pidPipe[2];
    int errorPipe[2];
    if (nullFd < 0 || ::pipe2(pidPipe, O_CLOEXEC) != 0) {
        error = QStringLiteral("Cannot prepare the start of %1").arg(program);
        if (nullFd >= 0)
            ::close(nullFd);
        return -1;
    }
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        error = QStringLiteral("Cannot prepare the start of %1").arg(program);
        for (int fd : {nullFd, pidPipe[0], pidPipe[1]})
            ::close(fd);
        return -1;
    }
    // No handler of ours may run in the new processes before their signals
    // are reset: every signal waits until then (or until the fork is done).
    sigset_t all;
    sigset_t ours;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &ours);
    const pid_t child = ::fork();
    if (child != 0)
        ::pthread_sigmask(SIG_SETMASK, &ours, nullptr);
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0)
            runProgram(*this, nullFd, errorPipe[1], programPath.constData(), folder.constData(), argv, envp.data());
        [[maybe_unused]] const ssize_t written = ::write(pidPipe[1], &grandchild, sizeof grandchild);
        ::_exit(0);
    }
    for (int fd : {nullFd, pidPipe[1], errorPipe[1]})
        ::close(fd);
    pid_t pid = -1;
    if (child > 0) {
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!readAll(pidPipe[0], &pid, sizeof pid))
            pid = -1;
    }
    Failure failure{0, 0};
    const bool failed = pid > 0 && readAll(errorPipe[0], &failure, sizeof failure);
    ::close(pidPipe[0]);
    ::close(errorPipe[0]);
    if (pid <= 0) {
        error = QStringLiteral("Cannot start %1").arg(program);
        return -1;
    }
    if (failed) {
        error = QStringLiteral("%1 %2: %3")
                    .arg(program, stepText(failure.step), QString::fromLocal8Bit(std::strerror(failure.error)));
        return -1;
    }
    return pid;
}
