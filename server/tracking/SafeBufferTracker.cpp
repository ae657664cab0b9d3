/*
 * Keeps the session buffers in two maps under one mutex and manages their life. findBuffer creates
 * buffers on the worker thread and points their expiry back here. An expiry queues the buffer and
 * schedules a purge through a single-shot callback tied to m_lifeGuard, and purgeExpired then
 * removes the entries that still match. Buffers taken from a map are kept in local lists, so their
 * last reference drops after the mutex is released, and deleteBuffer deletes them at once or
 * through their thread's event loop. A weak list of privileged-token buffers spares
 * markSystemSessionsDirty a visit to every session.
 */
#include "server/tracking/SafeBufferTracker.h"

#include "server/tracking/DiffEventParams.h"
#include "server/tracking/TrackingLog.h"

#include "common/SingleShotCallback.h"

#include <QMutexLocker>
#include <QThread>

SafeBufferTracker::SafeBufferTracker(QThread *workerThread, DiffDataLock *dataLock)
    : m_thread(workerThread), m_dataLock(dataLock)
{
}

SafeBufferTracker::~SafeBufferTracker()
{
    clear();
}

QMap<QString, pSelfExpiredBuffer> &SafeBufferTracker::mapOf(bool publicBased)
{
    return publicBased ? m_public : m_private;
}

const QMap<QString, pSelfExpiredBuffer> &SafeBufferTracker::mapOf(bool publicBased) const
{
    return publicBased ? m_public : m_private;
}

void SafeBufferTracker::deleteBuffer(SelfExpiredBuffer *buffer)
{
    // A timer may only be stopped by its own thread: a request thread that
    // drops the last reference leaves the deletion to the worker.
    QThread *owner = buffer->thread();
    // Deletes at once when the buffer has no thread, when this is its thread, or when that thread
    // has stopped and would never run a deferred deletion; otherwise deleteLater hands it to the
    // worker's event loop.
    if (!owner || owner == QThread::currentThread() || !owner->isRunning())
        delete buffer;
    else
        buffer->deleteLater();
}

pSelfExpiredBuffer SafeBufferTracker::findBuffer(const QString &sessionKey, bool publicBased, bool create)
{
    QMutexLocker locker(&m_lock);
    QMap<QString, pSelfExpiredBuffer> &map = mapOf(publicBased);
    pSelfExpiredBuffer buffer = map.value(sessionKey);
    if (buffer || !create)
        return buffer;
    // The deleter sends the last release of each buffer through deleteBuffer.
    buffer = pSelfExpiredBuffer(new SelfExpiredBuffer(sessionKey, publicBased, m_dataLock), &deleteBuffer);
    buffer->expiredCallback = &onExpired;
    buffer->expiredData = this;
    // Moved to the worker so that its timer fires there.
    if (m_thread && buffer->thread() != m_thread)
        buffer->moveToThread(m_thread);
    buffer->lifetime = m_defaultLifetime.load();
    map.insert(sessionKey, buffer);
    // A buffer joins the privileged list once, at creation.
    if (buffer->hasPrivilegedToken())
        m_privileged.append(buffer);
    return buffer;
}

bool SafeBufferTracker::removeBuffer(const QString &sessionKey, bool publicBased)
{
    pSelfExpiredBuffer removed;
    {
        QMutexLocker locker(&m_lock);
        // The taken pointer lives until the return, past the locker's scope.
        removed = mapOf(publicBased).take(sessionKey);
    }
    // The buffer goes after the lock is released.
    return !removed.isNull();
}

QList<pSelfExpiredBuffer> SafeBufferTracker::otherBuffers(const QString &sessionKey, bool publicBased) const
{
    QList<pSelfExpiredBuffer> others;
    QMutexLocker locker(&m_lock);
    const QMap<QString, pSelfExpiredBuffer> &map = mapOf(publicBased);
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.key() != sessionKey)
            others.append(it.value());
    }
    return others;
}

void SafeBufferTracker::setDefaultLifetime(int ms)
{
    // For example, 100000000 becomes 86400000, -5 becomes 60000, and 0 stays 0.
    if (ms > kMaxLifetime)
        ms = kMaxLifetime;
    else if (ms < 0)
        ms = kDefaultLifetime;
    m_defaultLifetime.store(ms);

    QList<pSelfExpiredBuffer> buffers;
    {
        QMutexLocker locker(&m_lock);
        // Copies the buffers under the lock and restarts them outside it, so the tracker mutex is
        // not held while timers start.
        buffers = m_private.values() + m_public.values();
    }
    for (const pSelfExpiredBuffer &buffer : buffers) {
        buffer->lifetime = ms;
        buffer->restart();
    }
}

void SafeBufferTracker::existSimilarAndDelete(const QString &userName)
{
    const QString systemKey = systemSessionKey();
    for (const bool publicBased : {false, true}) {
        QStringList keys;
        // Keys are gathered from a snapshot first, then removed one by one, each under its own
        // short hold of the tracker lock.
        for (const pSelfExpiredBuffer &buffer : otherBuffers(systemKey, publicBased)) {
            if (buffer->userName() == userName)
                keys.append(buffer->ownerKey());
        }
        for (const QString &key : keys) {
            qCDebug(lcTracking).noquote()
                << "SafeBufferTracker::existSimilarAndDelete diff data to be delete, public"
                << (publicBased ? "true" : "false");
            removeBuffer(key, publicBased);
        }
    }
}

void SafeBufferTracker::markSystemSessionsDirty()
{
    const QString systemKey = systemSessionKey();
    QMutexLocker locker(&m_lock);
    // Only the few privileged sessions are visited, not every session: this
    // runs at every login. A buffer that was removed or replaced meanwhile
    // is no longer listed in the maps, and marking it changes nothing.
    m_privileged.removeIf([](const QWeakPointer<SelfExpiredBuffer> &weak) { return weak.isNull(); });
    for (const QWeakPointer<SelfExpiredBuffer> &weak : qAsConst(m_privileged)) {
        const pSelfExpiredBuffer buffer = weak.toStrongRef();
        if (buffer && buffer->record && buffer->ownerKey() != systemKey)
            buffer->record->dirty = true;
    }
}

void SafeBufferTracker::expiredCallback(SelfExpiredBuffer *buffer)
{
    qCDebug(lcTracking).noquote() << "SafeBufferTracker::expiredCallback"
                                  << quintptr(QThread::currentThreadId());
    {
        // The pending entry keeps the key and the map kind, so purgeExpired can find the entry
        // without dereferencing the buffer.
        QMutexLocker locker(&m_lock);
        m_pending.append({buffer->ownerKey(), buffer->isPublic(), buffer});
    }
    // Never destroy a buffer inside its own timer callback.
    SingleShotCallback::schedule(0, &onPurge, this, 0, &m_lifeGuard);
}

void SafeBufferTracker::purgeExpired()
{
    QList<pSelfExpiredBuffer> removed;
    {
        QMutexLocker locker(&m_lock);
        // Expiries queued before one purge are all handled in that pass, and a later scheduled
        // purge finds the list empty.
        for (const PendingExpiry &pending : qAsConst(m_pending)) {
            QMap<QString, pSelfExpiredBuffer> &map = mapOf(pending.publicBased);
            auto it = map.find(pending.sessionKey);
            // A reset between expiry and purge put a new buffer under the key.
            if (it != map.end() && it.value().data() == pending.buffer && it.value()->isExpired()) {
                removed.append(it.value());
                map.erase(it);
            }
        }
        m_pending.clear();
    }
    // The removed buffers go after the lock is released.
}

void SafeBufferTracker::clear()
{
    QList<pSelfExpiredBuffer> removed;
    {
        QMutexLocker locker(&m_lock);
        // Empties every list, the pending expiries among them, so a purge scheduled earlier has
        // nothing left to remove.
        removed = m_private.values() + m_public.values();
        m_private.clear();
        m_public.clear();
        m_privileged.clear();
        m_pending.clear();
    }
    // The buffers go after the lock is released.
}

// Trampolines from the plain function-pointer callbacks to the tracker's members.
void SafeBufferTracker::onExpired(void *tracker, SelfExpiredBuffer *buffer)
{
    static_cast<SafeBufferTracker *>(tracker)->expiredCallback(buffer);
}

void SafeBufferTracker::onPurge(void *tracker, int)
{
    static_cast<SafeBufferTracker *>(tracker)->purgeExpired();
}
