#pragma once

#include <QString>

#include <sys/types.h>

// The pid file of a running instance. The instance holds a write lock on the
// file for as long as it runs; the kernel drops the lock when the process
// ends, however it ends. So whether an instance runs, and its pid, come from
// the lock and never from a pid left in a file by an instance that died.
// The file stays empty until the instance has started its work and writes
// its pid (markReady), so a starter can tell "started" from "still starting,
// and may yet fail" (and anybody else, by the file's size).
class ServiceInstanceLock
{
public:
    ServiceInstanceLock() = default;
    ~ServiceInstanceLock();

    ServiceInstanceLock(const ServiceInstanceLock &) = delete;
    ServiceInstanceLock &operator=(const ServiceInstanceLock &) = delete;

    // Takes the lock and empties the file. False when another process holds
    // it or the file cannot be made (errorText() tells which).
    bool acquire(const QString &pidFile);
    // Writes our pid into the locked file; false when no lock is held.
    bool markReady();
    // Lets go of the lock; the pid written stays in the file.
    void release();
    QString errorText() const { return m_error; }

    // What the lock on `pidFile` names as its holder: 0 when nobody holds
    // it, -1 for a lock that names no process we can see (one of an open
    // file description, or of a process in another PID namespace), else
    // the pid of the process that took it, which may be any process that
    // can open the file. Never signalled unchecked (ServiceProcess). With `owner`, the
    // owner of the file that was asked, from the same descriptor (left as
    // it is when there is no such file).
    static pid_t holder(const QString &pidFile, uid_t *owner = nullptr);
    // The holder once it has written its pid (markReady); 0 before.
    static pid_t readyHolder(const QString &pidFile);

private:
    int m_fd = -1;
    QString m_error;
};
