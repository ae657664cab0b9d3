#pragma once

#include "service/PidFileHolders.h"
#include "servicecontrol/ServiceControlExitCode.h"
#include "tests/service/StallingFileSystem.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// A child of this test whose memory map stays locked on a file system that
// holds its writes, as a process may keep its own map locked through a file
// system it serves: a page of a shared mapping of `file` is made dirty and
// its write-back held, a thread's write to the page waits for that
// write-back with the map locked, and another thread's mprotect waits
// behind it. Whatever reads the child's memory (its maps, its command line)
// waits then. It runs as `uid` and `gid`, and holds `held` open, with a
// POSIX read lock on it if `lock` says so, unless `held` is empty. Made once
// both threads wait; the file system is released before the child is ended.
class StalledProcess
{
public:
    StalledProcess(StallingFileSystem &served, const QString &file, const QString &held,
                   bool lock = false, uid_t uid = ::getuid(), gid_t gid = ::getgid())
        : m_served(served)
    {
        const QByteArray mapped = QFile::encodeName(file);
        const QByteArray kept = QFile::encodeName(held);
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        served.stall(FUSE_WRITE);
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls from here on.
            ::close(ready[0]);
            if (uid != ::getuid()
                && (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0
                    || ::setresuid(uid, uid, uid) != 0))
                ::_exit(1);
            if (!kept.isEmpty() && !hold(kept.constData(), lock))
                ::_exit(1);
            stall(mapped.constData(), served.heldRequests(), ready[1]);
        }
        ::close(ready[1]);
        pid_t protector = 0;
        m_stalled = ::read(ready[0], &protector, sizeof protector) == sizeof protector
                    && waitsInKernel(m_pid, protector);
        ::close(ready[0]);
    }

    ~StalledProcess()
    {
        // Its threads wait for the file system, whatever signal comes.
        m_served.release();
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }

    StalledProcess(const StalledProcess &) = delete;
    StalledProcess &operator=(const StalledProcess &) = delete;

    // -1 when its map could not be made to wait.
    pid_t pid() const { return m_stalled ? m_pid : -1; }

    // What is wrong with a run of root's tool (`run`, which gives its exit
    // code and output) that meets this process as the holder of its pid
    // file's lock: it fails within the search's time and the run's own work
    // besides on a busy machine, says `refusal`, names the process by pid and
    // `account`, says its command was not read, and tells root how to end
    // it. Empty when nothing is.
    QString refusalFault(const std::function<int(QByteArray &)> &run, const QByteArray &refusal,
                         const QString &account) const
    {
        QByteArray output;
        QElapsedTimer took;
        took.start();
        const int code = run(output);
        const qint64 tookMs = took.elapsed();
        const QByteArray pid = QByteArray::number(m_pid);
        if (tookMs >= (PidFileHolders::kSearchTime + PidFileHolders::kEndTime).count() + 3000)
            return QStringLiteral("the run took %1 ms").arg(tookMs);
        const bool told = code == ServiceControlExitCode::failed && output.contains(refusal)
                          && output.contains("pid " + pid + " (account \"" + account.toUtf8() + '"')
                          && output.contains("command not read within 3 s")
                          && output.contains("kill -9 " + pid);
        return told ? QString()
                    : QStringLiteral("exit %1: %2").arg(code).arg(QString::fromLocal8Bit(output));
    }

private:
    static constexpr size_t kPage = 4096;
    static constexpr size_t kStack = 64 * 1024;

    static bool hold(const char *held, bool lock)
    {
        const int fd = ::open(held, O_RDONLY | O_NOFOLLOW);
        struct flock read = {};
        read.l_type = F_RDLCK;
        read.l_whence = SEEK_SET;
        return fd >= 0 && (!lock || ::fcntl(fd, F_SETLK, &read) == 0);
    }

    [[noreturn]] static void stall(const char *file, int heldRequests, int ready)
    {
        static void *page = MAP_FAILED;
        static char stacks[3][kStack] alignas(16);
        const int fd = ::open(file, O_RDWR);
        if (fd < 0)
            ::_exit(1);
        page = ::mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (page == MAP_FAILED)
            ::_exit(1);
        static_cast<volatile char *>(page)[0] = 1;
        const auto writeBack = [](void *) -> int { return ::msync(page, kPage, MS_SYNC); };
        const auto write = [](void *) -> int {
            static_cast<volatile char *>(page)[0] = 2;
            return 0;
        };
        // A change that keeps the page writable, so that the write goes on once the
        // write-back is answered.
        const auto protect = [](void *) -> int {
            return ::mprotect(page, kPage, PROT_READ | PROT_WRITE | PROT_EXEC);
        };
        pollfd heldWrite = {heldRequests, POLLIN, 0};
        char byte = 0;
        if (thread(writeBack, stacks[0]) <= 0 || ::poll(&heldWrite, 1, 10000) != 1
            || ::read(heldRequests, &byte, 1) != 1
            || !waitsInKernel(::getpid(), thread(write, stacks[1])))
            ::_exit(1);
        // Once the mprotect waits, a fault of this thread that has to read
        // a page in would wait behind it: what runs from there on has run
        // already.
        [[maybe_unused]] ssize_t written = ::write(ready, nullptr, 0);
        ::poll(nullptr, 0, 0);
        const pid_t protector = thread(protect, stacks[2]);
        written = ::write(ready, &protector, sizeof protector);
        for (;;)
            ::poll(nullptr, 0, -1);
    }

    // A thread of this process that runs `run` on `stack`; its id.
    static pid_t thread(int (*run)(void *), char *stack)
    {
        return ::clone(run, stack + kStack,
                       CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD
                           | CLONE_SYSVSEM,
                       nullptr);
    }

    // Whether the thread of `pid` comes to wait in the kernel (state D)
    // within 10 s.
    static bool waitsInKernel(pid_t pid, pid_t tid)
    {
        char path[64] = "/proc/";
        appendNumber(path, pid);
        std::strcat(path, "/task/");
        appendNumber(path, tid);
        std::strcat(path, "/stat");
        const timespec pause = {0, 10 * 1000 * 1000};
        for (int tries = 0; tid > 0 && tries < 1000; ++tries) {
            char stat[512] = {};
            const int fd = ::open(path, O_RDONLY);
            const ssize_t got = fd < 0 ? -1 : ::read(fd, stat, sizeof stat - 1);
            if (fd >= 0)
                ::close(fd);
            // The state follows the name, which ends at the last ')'.
            const char *nameEnd = got > 0 ? std::strrchr(stat, ')') : nullptr;
            if (nameEnd && nameEnd[1] == ' ' && nameEnd[2] == 'D')
                return true;
            ::nanosleep(&pause, nullptr);
        }
        return false;
    }

    static void appendNumber(char *text, pid_t number)
    {
        char digits[16];
        int count = 0;
        for (pid_t rest = number; rest > 0 && count < 16; rest /= 10)
            digits[count++] = char('0' + rest % 10);
        char *end = text + std::strlen(text);
        while (count > 0)
            *end++ = digits[--count];
        *end = '\0';
    }

    StallingFileSystem &m_served;
    pid_t m_pid = -1;
    bool m_stalled = false;
};
