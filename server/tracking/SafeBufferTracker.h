#pragma once

#include "server/tracking/SelfExpiredBuffer.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <atomic>

class DiffDataLock;
class QThread;

using pSelfExpiredBuffer = QSharedPointer<SelfExpiredBuffer>;

// The change buffers of all sessions, public and private sessions in
// separate maps keyed by session key. The maps are guarded by the tracker
// lock, which is taken inside the data lock, never around it. Buffers are
// created, restarted and expired on the worker thread.
class SafeBufferTracker
{
public:
    static constexpr int kDefaultLifetime = 60000;
    static constexpr int kMaxLifetime = 86400000;

    SafeBufferTracker(QThread *workerThread, DiffDataLock *dataLock);
    ~SafeBufferTracker();

    SafeBufferTracker(const SafeBufferTracker &) = delete;
    SafeBufferTracker &operator=(const SafeBufferTracker &) = delete;

    // Null when there is none and create is not set. A new buffer lives on
    // the worker thread with the default lifetime; its timer is not started.
    pSelfExpiredBuffer findBuffer(const QString &sessionKey, bool publicBased, bool create);
    bool removeBuffer(const QString &sessionKey, bool publicBased);
    // Every buffer of that kind but the key's own, in key order.
    QList<pSelfExpiredBuffer> otherBuffers(const QString &sessionKey, bool publicBased) const;

    // Above the maximum gives the maximum, a negative value the default; 0
    // makes buffers expire at once. Restarts every buffer's timer with it.
    void setDefaultLifetime(int ms);
    int defaultLifetime() const { return m_defaultLifetime.load(); }

    // Removes every session of the user, in both maps, except the private
    // user's system session.
    void existSimilarAndDelete(const QString &userName);
    // Under the data lock: marks every live session with an "sp_" token
    // dirty, in both maps, except the private user's system session.
    void markSystemSessionsDirty();

    void expiredCallback(SelfExpiredBuffer *buffer);
    // Removes the buffers that expired, unless a new buffer has taken the
    // key meanwhile.
    void purgeExpired();
    // Releases every buffer; on the worker thread while it still runs.
    void clear();

private:
    struct PendingExpiry
    {
        QString sessionKey;
        bool publicBased;
        const SelfExpiredBuffer *buffer; // compared, never dereferenced
    };

    QMap<QString, pSelfExpiredBuffer> &mapOf(bool publicBased);
    const QMap<QString, pSelfExpiredBuffer> &mapOf(bool publicBased) const;
    static void deleteBuffer(SelfExpiredBuffer *buffer);
    static void onExpired(void *tracker, SelfExpiredBuffer *buffer);
    static void onPurge(void *tracker, int);

    QThread *m_thread;
    DiffDataLock *m_dataLock;
    QMap<QString, pSelfExpiredBuffer> m_public;
    QMap<QString, pSelfExpiredBuffer> m_private;
    // The buffers of "sp_" sessions among those of both maps, and those
    // removed since (null once released).
    QList<QWeakPointer<SelfExpiredBuffer>> m_privileged;
    mutable QMutex m_lock;
    QList<PendingExpiry> m_pending;
    std::atomic_int m_defaultLifetime{kDefaultLifetime};
    // Scheduled purges check it, so none runs after the tracker is gone.
    QObject m_lifeGuard;
};
