#pragma once

#include <QList>
#include <QMutex>
#include <QWaitCondition>

#include <deque>

// The lock around the SQLite work of the storage access helpers.
//
// Writes hold it alone, one at a time: SQLite takes one writer at a time,
// and the change tracking files every written record under the write
// session opened last, so the records of two write sessions must never
// interleave. Waiting writers are served in the order they came, so a
// wait is bounded by the writes queued before it.
//
// Reads share it with each other and with the one write, and never wait:
// each reads a snapshot of the database on its own connection while the
// writer commits (the database's write-ahead log).
//
// Not recursive: a thread that holds it either way and asks again is
// refused at once instead of waiting for itself for ever.
class StorageLock
{
public:
    StorageLock() = default;

    StorageLock(const StorageLock &) = delete;
    StorageLock &operator=(const StorageLock &) = delete;

    // The one lock shared by every helper of the process.
    static StorageLock &process();

    // Waits until no other write holds the lock and the writers queued
    // before have had it, and takes it; false, without waiting, when the
    // calling thread holds it already.
    bool lock();
    // Takes the lock for writing when no write holds it and none waits;
    // false otherwise.
    bool tryLock();
    // As lock(), waiting at most `timeoutMs`; false when the wait ran out.
    bool tryLock(int timeoutMs);
    // Takes the lock for reading; false only when the calling thread holds
    // it already.
    bool lockShared();
    // Frees what the calling thread holds; only a holder may call this.
    void unlock();

    bool isHeldByCurrentThread() const;
    // How many writers are waiting right now.
    int waitingThreads() const;
    // How many reads hold the lock right now.
    int readers() const;

private:
    // One waiting writer: it alone is woken when its turn comes, so a
    // write that ends wakes one thread, not every writer in line.
    struct Waiter
    {
        QWaitCondition turn;
    };

    bool _heldByCurrentThread() const;
    void _take();
    void _wakeFirstWaiter();

    mutable QMutex m_state;
    bool m_held = false;
    Qt::HANDLE m_holder = nullptr;
    // The waiting writers, the next to be served first.
    std::deque<Waiter *> m_queue;
    QList<Qt::HANDLE> m_readers;
};
