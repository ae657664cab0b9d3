#pragma once

#include <sys/types.h>

// A process held by a pidfd: a signal sent through it reaches that process
// or none, and its end is seen on the descriptor itself, however soon its
// pid is given to another process. The process need not be our child.
class ProcessHandle
{
public:
    ProcessHandle() = default;
    // Not open when there is no such process (or pidfds are not available).
    explicit ProcessHandle(pid_t pid);
    ~ProcessHandle();
    ProcessHandle(ProcessHandle &&other) noexcept;
    ProcessHandle &operator=(ProcessHandle &&other) noexcept;
    ProcessHandle(const ProcessHandle &) = delete;
    ProcessHandle &operator=(const ProcessHandle &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    pid_t pid() const { return m_pid; }
    bool signal(int signal) const;
    // True once the process has ended (all its threads, so its files and
    // locks are let go), waiting for that at most `ms` milliseconds.
    bool waitEnded(int ms) const;

private:
    void _close();

    int m_fd = -1;
    pid_t m_pid = 0;
};
