#include "service/ServiceLaunch.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {
// The step at which the new process failed, reported with errno.
enum Step : int { Streams = 1, Account, Folder, Program };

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
    case Account:
        return QStringLiteral("cannot take on the service's account");
    case Folder:
        return QStringLiteral("cannot enter its working folder");
    default:
        return QStringLiteral("cannot be run");
    }
}

// In the new process from here on: only async-signal-safe calls.
[[noreturn]] void failStep(int pipe, int step)
{
    const Failure failure{step, errno};
    [[maybe_unused]] const ssize_t written = ::write(pipe, &failure, sizeof failure);
    ::_exit(127);
}

[[noreturn]] void runProgram(const ServiceLaunch &launch, int nullFd, int errorPipe, const char *program,
                             const char *folder, char *const argv[], char *const envp[])
{
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    if (::dup2(nullFd, STDIN_FILENO) < 0 || ::dup2(launch.logFd, STDOUT_FILENO) < 0
        || ::dup2(launch.logFd, STDERR_FILENO) < 0)
        failStep(errorPipe, Streams);
    ::umask(077);
    if (launch.asAccount
        && (::setgroups(0, nullptr) != 0 || ::setresgid(launch.gid, launch.gid, launch.gid) != 0
            || ::setresuid(launch.uid, launch.uid, launch.uid) != 0))
        failStep(errorPipe, Account);
    // Never root: whatever was asked, a process that still has (or can take
    // back) root's rights does not run the program.
    if (::getuid() == 0 || ::geteuid() == 0 || ::setuid(0) == 0) {
        errno = EPERM;
        failStep(errorPipe, Account);
    }
    if (::chdir(folder) != 0)
        failStep(errorPipe, Folder);
    ::execve(program, argv, envp);
    failStep(errorPipe, Program);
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
    const pid_t child = ::fork();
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
