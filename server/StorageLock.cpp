/*
 * Implements the process-wide storage lock with one mutex guarding a held flag, the holder's
 * thread id, a first-come queue of waiting writers and a list of reading threads. Writers go
 * through tryLock(timeout): each queues a Waiter on its own stack and sleeps on that Waiter's
 * condition until it is at the front and no write holds the lock. unlock and a timed-out waiter
 * each wake only the new front of the queue. Readers are only recorded by thread id and never
 * block, and each locking call first refuses a thread that already holds the lock in either mode.
 */
#include "server/StorageLock.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>

StorageLock &StorageLock::process()
{
    // Made exactly once, also when several threads ask at once.
    static StorageLock lock;
    return lock;
}

bool StorageLock::lock()
{
    // A negative timeout means the deadline never expires.
    return tryLock(-1);
}

bool StorageLock::tryLock()
{
    QMutexLocker guard(&m_state);
    // Refusing while any writer is queued keeps a try from getting ahead of threads already
    // waiting.
    if (m_held || !m_queue.empty() || _heldByCurrentThread())
        return false;
    _take();
    return true;
}

bool StorageLock::tryLock(int timeoutMs)
{
    QMutexLocker guard(&m_state);
    if (_heldByCurrentThread())
        return false;
    const QDeadlineTimer deadline = timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                  : QDeadlineTimer(timeoutMs);
    Waiter self;
    m_queue.push_back(&self);
    // Rechecked after every wake, because a wait can also end without this waiter's turn.
    while (m_held || m_queue.front() != &self) {
        // A timed-out wait still takes the lock if this waiter reached the front and the lock came
        // free meanwhile.
        if (!self.turn.wait(&m_state, deadline) && (m_held || m_queue.front() != &self)) {
            m_queue.erase(std::find(m_queue.begin(), m_queue.end(), &self));
            // The writer behind this one may be next now.
            _wakeFirstWaiter();
            return false;
        }
    }
    // Popping is enough here: the next waiter is woken only when this write unlocks.
    m_queue.pop_front();
    _take();
    return true;
}

bool StorageLock::lockShared()
{
    QMutexLocker guard(&m_state);
    if (_heldByCurrentThread())
        return false;
    m_readers.append(QThread::currentThreadId());
    return true;
}

void StorageLock::unlock()
{
    QMutexLocker guard(&m_state);
    const Qt::HANDLE self = QThread::currentThreadId();
    // A reading thread is simply dropped from the list; no writer waits on readers.
    if (m_readers.removeOne(self))
        return;
    Q_ASSERT(m_held && m_holder == self);
    m_held = false;
    m_holder = nullptr;
    _wakeFirstWaiter();
}

bool StorageLock::isHeldByCurrentThread() const
{
    QMutexLocker guard(&m_state);
    return _heldByCurrentThread();
}

int StorageLock::waitingThreads() const
{
    QMutexLocker guard(&m_state);
    return int(m_queue.size());
}

int StorageLock::readers() const
{
    QMutexLocker guard(&m_state);
    return int(m_readers.size());
}

bool StorageLock::_heldByCurrentThread() const
{
    const Qt::HANDLE self = QThread::currentThreadId();
    // A thread counts as holding the lock whether it holds it as the writer or as one of the
    // readers.
    return (m_held && m_holder == self) || m_readers.contains(self);
}

void StorageLock::_take()
{
    m_held = true;
    m_holder = QThread::currentThreadId();
}

void StorageLock::_wakeFirstWaiter()
{
    // Wakes nobody while a write still holds the lock, so a waiter is woken only when it can take
    // it.
    if (!m_held && !m_queue.empty())
        m_queue.front()->turn.wakeOne();
}
