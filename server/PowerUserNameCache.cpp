/*
 * Keeps one mutex-guarded name and generation counter for the whole process, and every accessor
 * locks that same mutex.
 */
#include "server/PowerUserNameCache.h"

#include <QMutex>

namespace {
struct CacheState
{
    QMutex mutex;
    QString name;
    quint64 generation = 0;
};

CacheState &state()
{
    // Made exactly once, also when several threads ask at once.
    static CacheState cache;
    return cache;
}
}

QString PowerUserNameCache::name()
{
    QMutexLocker guard(&state().mutex);
    return state().name;
}

quint64 PowerUserNameCache::generation()
{
    QMutexLocker guard(&state().mutex);
    return state().generation;
}

QString PowerUserNameCache::fill(const QString &name, quint64 readInGeneration)
{
    CacheState &cache = state();
    QMutexLocker guard(&cache.mutex);
    // The generation check turns away a name read before a deletion. For example, a name read in
    // generation 3 after a deletion made it 4 is not kept, and fill returns the empty name.
    if (cache.name.isEmpty() && cache.generation == readInGeneration)
        cache.name = name;
    return cache.name;
}

void PowerUserNameCache::userDeleted(const QString &userName)
{
    CacheState &cache = state();
    QMutexLocker guard(&cache.mutex);
    if (cache.name == userName)
        cache.name.clear();
    // Grows on every deletion, even of another user.
    ++cache.generation;
}
