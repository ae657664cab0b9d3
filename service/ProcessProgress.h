#pragma once

#include <QtGlobal>

#include <sys/types.h>

// Whether a process is getting on with its work, as /proc counts it: the
// CPU time of all its threads (user and system) and what it has read
// (bytes through read calls and bytes fetched from storage). A process that
// is stopped, or waits on something that never comes, adds to none of them.
// The I/O counts are root's to read, or the process's own user's; without
// them the CPU time alone tells.
class ProcessProgress
{
public:
    explicit ProcessProgress(pid_t pid);

    // True when any count grew since the last call (or since this was made).
    bool advanced();
    // Its CPU time so far, in clock ticks (sysconf(_SC_CLK_TCK) a second).
    qint64 cpuTicks() const;

private:
    qint64 _bytesRead() const;

    pid_t m_pid;
    qint64 m_cpuTicks;
    qint64 m_bytesRead;
};
