#pragma once

#include <QMutex>
#include <QWaitCondition>

// The lock that serialises the SQLite work of the storage access helpers.
// Not recursive: a thread that holds it and asks again is refused at once
// instead of waiting for itself for ever.
class StorageLock
{
public:
    StorageLock() = default;

    StorageLock(const StorageLock &) = delete;
    StorageLock &operator=(const StorageLock &) = delete;

    // The one lock shared by every helper of the process.
    static StorageLock &process();

    // Waits until the lock is free and takes it; false, without waiting,
    // when the calling thread holds it already.
    bool lock();
    // Takes the lock when it is free; false when any thread holds it.
    bool tryLock();
    // Waits at most `timeoutMs` for the lock; false when it stayed held, or
    // at once when the calling thread holds it already.
    bool tryLock(int timeoutMs);
    // Frees the lock; only its holder may call this.
    void unlock();

    bool isHeldByCurrentThread() const;
    // How many threads are waiting in lock() right now.
    int waitingThreads() const;

private:
    mutable QMutex m_state;
    QWaitCondition m_freed;
    bool m_held = false;
    Qt::HANDLE m_holder = nullptr;
    int m_waiting = 0;
};
