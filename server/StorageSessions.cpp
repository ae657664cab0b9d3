/*
 * Keeps process-wide session state: the list of running session ids and the acquire and release
 * hooks. Each is a function-local static holding its own mutex, so it is created on first use, and
 * every accessor locks that mutex for the duration of its read or update. Session ids come from
 * the calling thread's id, so they repeat for nested operations and the list keeps duplicates.
 */
#include "server/StorageSessions.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThread>

namespace {
struct SessionList
{
    QMutex mutex;
    QList<QString> ids;
};

SessionList &sessionList()
{
    // Function-local statics are created once, even when several threads arrive at the same time.
    static SessionList instance;
    return instance;
}

// The hooks are normally installed before any operation runs; the lock
// makes a later installation safe as well.
struct SessionHooks
{
    QMutex mutex;
    SessionAcquireHook acquire;
    SessionReleaseHook release;
};

SessionHooks &sessionHooks()
{
    static SessionHooks instance;
    return instance;
}
}

QString sessionIdOfThread()
{
    const auto id = reinterpret_cast<quintptr>(QThread::currentThreadId());
    // Padded to at least 8 lower-case hex digits; for example, thread id 0x1a2b gives
    // "0x00001a2b".
    return QStringLiteral("0x%1").arg(id, 8, 16, QLatin1Char('0'));
}

QList<QString> registerSessionId(const QString &id)
{
    SessionList &list = sessionList();
    QMutexLocker lock(&list.mutex);
    // An empty id adds nothing, so the call only snapshots the list.
    if (!id.isEmpty())
        list.ids.append(id);
    return list.ids;
}

bool unregisterSessionId(const QString &id)
{
    SessionList &list = sessionList();
    QMutexLocker lock(&list.mutex);
    return list.ids.removeOne(id);
}

void setSessionAquireCallback(const SessionAcquireHook &hook)
{
    SessionHooks &hooks = sessionHooks();
    QMutexLocker lock(&hooks.mutex);
    // A hook with a null function is stored as a default one, so its data pointer is dropped as
    // well.
    hooks.acquire = hook.function ? hook : SessionAcquireHook();
}

void setSessionReleasedCallback(const SessionReleaseHook &hook)
{
    SessionHooks &hooks = sessionHooks();
    QMutexLocker lock(&hooks.mutex);
    hooks.release = hook.function ? hook : SessionReleaseHook();
}

SessionAcquireHook sessionAquireCallback()
{
    SessionHooks &hooks = sessionHooks();
    QMutexLocker lock(&hooks.mutex);
    // Returned as a copy, so callers invoke the hook after the mutex is released.
    return hooks.acquire;
}

SessionReleaseHook sessionReleasedCallback()
{
    SessionHooks &hooks = sessionHooks();
    QMutexLocker lock(&hooks.mutex);
    return hooks.release;
}
