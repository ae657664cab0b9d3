#include "server/StorageLock.h"

#include <QDeadlineTimer>
#include <QThread>

StorageLock &StorageLock::process()
{
    // Made exactly once, also when several threads ask at once.
    static StorageLock lock;
    return lock;
}

bool StorageLock::lock()
{
    QMutexLocker guard(&m_state);
    if (m_held && m_holder == QThread::currentThreadId())
        return false;
    ++m_waiting;
    while (m_held)
        m_freed.wait(&m_state);
    --m_waiting;
    m_held = true;
    m_holder = QThread::currentThreadId();
    return true;
}

bool StorageLock::tryLock()
{
    QMutexLocker guard(&m_state);
    if (m_held)
        return false;
    m_held = true;
    m_holder = QThread::currentThreadId();
    return true;
}

bool StorageLock::tryLock(int timeoutMs)
{
    QMutexLocker guard(&m_state);
    if (m_held && m_holder == QThread::currentThreadId())
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    ++m_waiting;
    while (m_held && m_freed.wait(&m_state, deadline)) {
    }
    --m_waiting;
    if (m_held)
        return false;
    m_held = true;
    m_holder = QThread::currentThreadId();
    return true;
}

void StorageLock::unlock()
{
    QMutexLocker guard(&m_state);
    Q_ASSERT(m_held && m_holder == QThread::currentThreadId());
    m_held = false;
    m_holder = nullptr;
    m_freed.wakeOne();
}

bool StorageLock::isHeldByCurrentThread() const
{
    QMutexLocker guard(&m_state);
    return m_held && m_holder == QThread::currentThreadId();
}

int StorageLock::waitingThreads() const
{
    QMutexLocker guard(&m_state);
    return m_waiting;
}
