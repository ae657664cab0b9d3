/*
 * Lets the storage-event delegate hold the data mutex across a write session, and makes the
 * worker's own steps skip locking while that hold is on.
 */
#include "server/tracking/DiffDataLock.h"

void DiffDataLock::holdForDelegate()
{
    m_mutex.lock();
    m_heldByDelegate = true;
}

void DiffDataLock::releaseFromDelegate()
{
    m_heldByDelegate = false;
    m_mutex.unlock();
}

DiffDataLock::WorkerLocker::WorkerLocker(DiffDataLock *lock)
    : m_lock(lock), m_taken(!lock->heldByDelegate())
{
    if (m_taken)
        m_lock->lock();
}

DiffDataLock::WorkerLocker::~WorkerLocker()
{
    if (m_taken)
        m_lock->unlock();
}
