/*
 * Ties one storage session to the lifetime of an operation on top of a StorageAccessSessionHdlr.
 * The constructor acquires the session and keeps its Start and End records. Flags make sending
 * Start, sending End and releasing each happen at most once, and End can go out only after Start.
 * release, which the destructor also calls, sends a pending End, frees an adopted lock and then
 * releases the session.
 */
#include "server/StorageSessionGuard.h"

#include "server/StorageLock.h"

StorageSessionGuard::StorageSessionGuard(StorageAccessSessionHdlr &helper,
                                         const StorageAccessOpt &opt,
                                         const UserCredentialPair &credentials,
                                         const QString &token, const QString &customData)
    : m_helper(helper), m_write(opt.isWrite())
{
    // The status is kept rather than thrown; every later step checks isAcquired first.
    m_status = m_helper.sessionAcquire(opt, credentials, token, customData, &m_start, &m_end);
}

StorageSessionGuard::~StorageSessionGuard()
{
    release();
}

QString StorageSessionGuard::sessionId() const
{
    // Null when the acquire did not fill the Start record, which gives an empty id.
    return m_start ? m_start->value(AccessSessionData::e_ID) : QString();
}

void StorageSessionGuard::sendStart(bool publicBased)
{
    if (!isAcquired() || m_startSent)
        return;
    // Kept so that the End record goes out with the same flag as the Start.
    m_publicBased = publicBased;
    m_startSent = true;
    send(m_start);
}

void StorageSessionGuard::sendEnd()
{
    if (!m_startSent || m_endSent)
        return;
    m_endSent = true;
    send(m_end);
}

void StorageSessionGuard::adoptLock(StorageLock *lockedLock)
{
    m_lock = lockedLock;
}

void StorageSessionGuard::release()
{
    // End goes out while an adopted lock is still held, so no other write session's records can
    // come before it.
    sendEnd();
    if (m_lock) {
        m_lock->unlock();
        m_lock = nullptr;
    }
    // Releasing again is a no-op, so an explicit release before the destructor is harmless.
    if (!isAcquired() || m_released)
        return;
    m_released = true;
    m_helper.sessionRelease(sessionId());
}

void StorageSessionGuard::send(const pAccessSessionData &record)
{
    // Skips a record the helper did not produce.
    if (!record)
        return;
    if (m_write)
        m_helper.notifySessionWritten(record, m_publicBased, 0);
    else
        m_helper.notifySessionRead(record, m_publicBased, 0);
}
