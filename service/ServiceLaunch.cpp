#include "service/ServiceLaunch.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/keyctl.h>
#include <linux/mempolicy.h>
#include <pthread.h>
#include <sched.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {
// The step at which the new process failed, reported with errno.
enum Step : int {
    // Not a failure: set up, the process waits for the word to run.
    Waiting = 0,
    Streams,
    Descriptors,
    Limits,
    Priority,
    OomScore,
    Account,
    Keyring,
    Folder,
    Program
};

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
    case OomScore:
        return QStringLiteral(
            "cannot be given the normal out-of-memory score (its starter raised it for good); "
            "start it from a process whose oom_score_adj is 0");
    case Account:
        return QStringLiteral("cannot take on the service's account");
    case Keyring:
        return QStringLiteral("cannot be given a session keyring of its own");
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

// The timer slack a process starts with when nobody set one (50 µs).
constexpr unsigned long kDefaultTimerSlackNs = 50000;

// A CPU mask with every CPU the machine may ever have, made before the fork.
using CpuMask = std::vector<unsigned long>;

CpuMask everyCpu()
{
    constexpr long bitsPerWord = long(sizeof(unsigned long)) * 8;
    const long cpus = std::max<long>(CPU_SETSIZE, ::sysconf(_SC_NPROCESSORS_CONF));
    return CpuMask(size_t((cpus + bitsPerWord - 1) / bitsPerWord), ~0UL);
}

// What the new process is to run, all made before the fork.
struct Image
{
    const char *program;
    const char *folder;
    char *const *argv;
    char *const *envp;
    const CpuMask &cpus;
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

// The starter's channel, the input and the output above the standard
// streams first (any of them may be one of 0 to 2 when our starter closed
// those); then the streams are set, and every other descriptor, those our
// starter handed us included, closed. The channel stays open, closed by
// execve.
int setUpDescriptors(const ServiceLaunch &launch, int nullFd, int channel)
{
    const int report = ::fcntl(channel, F_DUPFD_CLOEXEC, 3);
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

// The out-of-memory killer's normal view of the process. Lowering a score
// its starter raised needs CAP_SYS_RESOURCE, which root has.
bool setNormalOomScore()
{
    const int fd = ::open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, "0", 1) == 1;
    ::close(fd);
    return written;
}

// Where the process runs and how it is laid out in memory, as if nobody had
// set them: every CPU (the kernel keeps those a cpuset of its starter's
// forbids out of it), the default memory policy and the plain Linux
// personality (address space randomisation on). None of these can fail
// for a mask or policy this wide.
void placeAnywhere(const CpuMask &cpus)
{
    ::sched_setaffinity(0, cpus.size() * sizeof(unsigned long),
                        reinterpret_cast<const cpu_set_t *>(cpus.data()));
    ::syscall(SYS_set_mempolicy, MPOL_DEFAULT, nullptr, 0);
    ::personality(PER_LINUX);
}

// A new session keyring, made as the account and owned by it: the one of
// its starter (through pkexec the desktop user's, with its Kerberos caches
// and file-system keys) is no longer the process's to search or read.
// Where the kernel has no keys, or a filter refuses the key calls to this
// process altogether (a container's seccomp profile), it has none to reach
// anyway.
bool joinOwnSessionKeyring()
{
    return ::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) >= 0 || errno == ENOSYS
           || errno == EPERM;
}

[[noreturn]] void runProgram(const ServiceLaunch &launch, int nullFd, int channel,
                             const Image &image)
{
    resetSignals();
    const int report = setUpDescriptors(launch, nullFd, channel);
    ::umask(077);
    // While still root: whatever its starter set (a pkexec run from a
    // niced shell with a file-size limit) never reaches the service.
    if (launch.asAccount && !setFreshLimits())
        failStep(report, Limits);
    if (launch.asAccount && !setNormalPriority())
        failStep(report, Priority);
    // Anybody else's start keeps a score that a privileged process raised
    // for it: it runs the service as itself, with no more than it has.
    if (!setNormalOomScore() && launch.asAccount)
        failStep(report, OomScore);
    placeAnywhere(image.cpus);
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
    if (!joinOwnSessionKeyring())
        failStep(report, Keyring);
    if (::chdir(image.folder) != 0)
        failStep(report, Folder);
    // The program runs only once its starter has published this process;
    // without the word (its starter ended) the process ends.
    const Failure waiting {Waiting, 0};
    char word = 0;
    if (::write(report, &waiting, sizeof waiting) != ssize_t(sizeof waiting)
        || ::read(report, &word, 1) != 1)
        ::_exit(127);
    ::execve(image.program, image.argv, image.envp);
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

ServiceLaunch::~ServiceLaunch()
{
    if (m_channel >= 0)
        ::close(m_channel);
}

pid_t ServiceLaunch::start(QString &error)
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
    const CpuMask cpus = everyCpu();
    const Image image{programPath.constData(), folder.constData(), argv, envp.data(), cpus};

    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int pidPipe[2];
    int channel[2];
    if (nullFd < 0 || ::pipe2(pidPipe, O_CLOEXEC) != 0) {
        error = QStringLiteral("Cannot prepare the start of %1").arg(program);
        if (nullFd >= 0)
            ::close(nullFd);
        return -1;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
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
        // Set here, the slack is the new process's default as well.
        ::prctl(PR_SET_TIMERSLACK, kDefaultTimerSlackNs);
        const pid_t grandchild = ::fork();
        if (grandchild == 0)
            runProgram(*this, nullFd, channel[1], image);
        [[maybe_unused]] const ssize_t written = ::write(pidPipe[1], &grandchild, sizeof grandchild);
        ::_exit(0);
    }
    for (int fd : {nullFd, pidPipe[1], channel[1]})
        ::close(fd);
    pid_t pid = -1;
    if (child > 0) {
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!readAll(pidPipe[0], &pid, sizeof pid))
            pid = -1;
    }
    ::close(pidPipe[0]);
    Failure report {0, 0};
    if (pid <= 0 || !readAll(channel[0], &report, sizeof report)) {
        ::close(channel[0]);
        error = QStringLiteral("Cannot start %1").arg(program);
        return -1;
    }
    if (report.step != Waiting) {
        ::close(channel[0]);
        error = QStringLiteral("%1 %2: %3")
                    .arg(program, stepText(report.step),
                         QString::fromLocal8Bit(std::strerror(report.error)));
        return -1;
    }
    m_channel = channel[0];
    return pid;
}

bool ServiceLaunch::run(QString &error)
{
    Failure failure {0, 0};
    const bool told = m_channel >= 0 && ::send(m_channel, "r", 1, MSG_NOSIGNAL) == 1;
    // The channel closes as the program runs; a failure comes before that.
    const bool failed = told && readAll(m_channel, &failure, sizeof failure);
    if (m_channel >= 0)
        ::close(m_channel);
    m_channel = -1;
    if (!told) {
        error = QStringLiteral("Cannot start %1").arg(program);
        return false;
    }
    if (failed) {
        error = QStringLiteral("%1 %2: %3")
                    .arg(program, stepText(failure.step),
                         QString::fromLocal8Bit(std::strerror(failure.error)));
        return false;
    }
    return true;
}
