#pragma once

#include "service/ProcessHandle.h"

#include <QtGlobal>

#include <sys/types.h>

// The service's instance as /proc must show it before a pid handed over by
// a lock or a file is trusted, let alone signalled: a live process whose
// real user is the one the service runs as (never root) and that started
// when its starter published (field 22 of /proc/<pid>/stat). Its program's
// path does not count: an upgrade may have moved or replaced the file the
// instance was started from, and it is still the service. Anybody can lock
// a file they can open, and a lock of an open file description names no
// process at all (pid -1); a pid that fails this check is a stranger's.
class ServiceProcess
{
public:
    enum class Kind { Gone, Service, Stranger };

    // `started`: the start time the instance was published with; -1 when
    // none was, which nothing matches.
    ServiceProcess(uid_t user, qint64 started);

    Kind examine(pid_t pid) const;
    // The process at `pid`, held from before the examination, when
    // examine() finds the service there; else a handle that is not open.
    // Whatever is sent through it reaches the process examined or, if its
    // pid was taken again meanwhile, none.
    ProcessHandle take(pid_t pid) const;

    // Alive and not a zombie: a detached instance is not our child, and
    // where nothing reaps orphans its zombie would stay forever.
    static bool isAlive(pid_t pid);
    // When the process at `pid` started, in clock ticks after boot (field 22
    // of /proc/<pid>/stat): with the pid it names one process for good,
    // where the pid alone may be used again. -1 when there is none.
    static qint64 startTime(pid_t pid);
    // The whole seconds that have passed since `startTime` (in clock ticks
    // after boot, as startTime gives it); -1 when it is negative.
    static qint64 secondsSince(qint64 startTime);

private:
    uid_t m_user;
    qint64 m_started;
};
