#include "server/api/LoginThrottle.h"

#include <algorithm>

namespace {
// Past this many names or addresses, stale counts are swept on every
// failure, so guesses with ever new names cannot grow the tables for long.
constexpr int sweepAbove = 4096;
}

LoginThrottle &LoginThrottle::instance()
{
    static LoginThrottle throttle;
    return throttle;
}

int LoginThrottle::settle(const QString &userName, const QString &peer, bool failed,
                          qint64 nowMs)
{
    QMutexLocker lock(&m_mutex);
    int users = _count(m_users, userName, nowMs);
    int peers = _count(m_peers, peer, nowMs);
    if (failed) {
        m_users[userName] = {++users, nowMs};
        m_peers[peer] = {++peers, nowMs};
        _forgetStale(m_users, nowMs);
        _forgetStale(m_peers, nowMs);
    } else {
        m_users.remove(userName);
        m_peers.remove(peer);
    }
    return _delayFor(std::max(users, peers));
}

int LoginThrottle::_count(Table &table, const QString &key, qint64 nowMs)
{
    const auto found = table.constFind(key);
    if (found == table.constEnd())
        return 0;
    return nowMs - found->lastMs > forgetAfterMs ? 0 : found->count;
}

void LoginThrottle::_forgetStale(Table &table, qint64 nowMs)
{
    if (table.size() <= sweepAbove)
        return;
    table.removeIf([nowMs](const Table::iterator &entry) {
        return nowMs - entry->lastMs > forgetAfterMs;
    });
}

int LoginThrottle::_delayFor(int failures)
{
    if (failures <= freeFailures)
        return 0;
    const int doublings = std::min(failures - freeFailures - 1, 16);
    return std::min(maxDelayMs, firstDelayMs << doublings);
}
