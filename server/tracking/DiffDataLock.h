#pragma once

#include <QMutex>

// The data lock of the change tracking: it guards the change records of
// every session buffer. Request threads take it for one lookup at a time.
// On the worker thread the storage-event delegate may hold it across a
// write session; the worker's other steps (events, expiry) then run under
// the delegate's hold instead of taking the non-recursive lock again.
class DiffDataLock
{
public:
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }
    bool tryLock() { return m_mutex.tryLock(); }

    // Worker thread only.
    void holdForDelegate();
    void releaseFromDelegate();
    bool heldByDelegate() const { return m_heldByDelegate; }

    // Worker thread only: holds the lock for one step unless the delegate
    // already holds it.
    class WorkerLocker
    {
    public:
        explicit WorkerLocker(DiffDataLock *lock);
        ~WorkerLocker();

        WorkerLocker(const WorkerLocker &) = delete;
        WorkerLocker &operator=(const WorkerLocker &) = delete;

    private:
        DiffDataLock *m_lock;
        bool m_taken;
    };

private:
    QMutex m_mutex;
    bool m_heldByDelegate = false;
};
