/*
 * Wraps a Linux pidfd, opened through raw syscalls, so that signals and the wait for a process's
 * end go through the descriptor rather than the pid. The handle owns the descriptor: a move hands
 * it over, and the destructor closes it. A handle that failed to open answers false to both signal
 * and waitEnded.
 */
#include "service/ProcessHandle.h"

#include <QDeadlineTimer>

#include <cerrno>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// Called through syscall(): the C library's header of these (2.36) does not
// declare them for C++.
int pidfdOpen(pid_t pid) { return int(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfdSendSignal(int pidfd, int signal)
{
    return int(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}
}

// A pid of zero or below opens nothing, so the handle stays closed and isOpen is false.
ProcessHandle::ProcessHandle(pid_t pid) : m_fd(pid > 0 ? pidfdOpen(pid) : -1), m_pid(pid) {}

ProcessHandle::~ProcessHandle() { _close(); }

ProcessHandle::ProcessHandle(ProcessHandle &&other) noexcept : m_fd(other.m_fd), m_pid(other.m_pid)
{
    // The source gives up the descriptor so that its destructor does not close it; its pid is
    // kept.
    other.m_fd = -1;
}

ProcessHandle &ProcessHandle::operator=(ProcessHandle &&other) noexcept
{
    // Without this guard, self-assignment would close the descriptor it then keeps.
    if (this != &other) {
        _close();
        m_fd = other.m_fd;
        m_pid = other.m_pid;
        other.m_fd = -1;
    }
    return *this;
}

void ProcessHandle::_close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool ProcessHandle::signal(int signal) const
{
    return m_fd >= 0 && pidfdSendSignal(m_fd, signal) == 0;
}

bool ProcessHandle::waitEnded(int ms) const
{
    if (m_fd < 0)
        return false;
    const QDeadlineTimer deadline(ms);
    for (;;) {
        // A pidfd turns readable when its process ends, so POLLIN means the end.
        struct pollfd ended = {m_fd, POLLIN, 0};
        const int ready = ::poll(&ended, 1, int(deadline.remainingTime()));
        if (ready > 0)
            return true;
        // A signal that interrupts poll retries with what is left of the deadline; a timeout or
        // any other error answers false.
        if (ready == 0 || errno != EINTR)
            return false;
    }
}
