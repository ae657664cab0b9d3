/*
 * Keeps LoginThrottle's bookkeeping under one mutex. admit gives each new attempt a sequence
 * number, asks three checks (the address, the name from that address, and the name's ceiling,
 * which applies only once that pair has a failure), then refuses, queues or admits it. settle
 * records an outcome, end lets go of an attempt that vanished, and sweep forgets quiet keys. Each
 * public method gathers, while locked, the wake callbacks of waiters that may now go on, and calls
 * them after unlocking, so a wake that calls admit again does not block on the held mutex.
 */
#include "server/api/LoginThrottle.h"

#include <QDebug>
#include <QSettings>

#include <algorithm>

namespace {
using Clock = LoginThrottle::Clock;

// Guessers may send names of any length: log lines show the start.
constexpr int shownNameLength = 64;

// QDebug adds quotes and escapes odd characters, and trimmed drops the space it appends; a name of
// 100 characters shows as its first 64 plus "...".
QString quoted(const QString &userName)
{
    QString text;
    QDebug(&text) << (userName.size() > shownNameLength
                          ? userName.left(shownNameLength) + QStringLiteral("...")
                          : userName);
    return text.trimmed();
}

QString addressText(const QString &peer)
{
    return peer.isEmpty() ? QStringLiteral("an unknown address") : peer;
}

QString describePeer(const QString &peer)
{
    return QStringLiteral("the address %1").arg(addressText(peer));
}

QString describePair(const QString &userName, const QString &peer)
{
    return QStringLiteral("user name %1 from %2").arg(quoted(userName), addressText(peer));
}

QString describeName(const QString &userName)
{
    return QStringLiteral("user name %1 from every address that failed for it")
        .arg(quoted(userName));
}

// Unlike operator[], this never inserts: an absent key gives null.
template <typename Table, typename Key>
typename Table::mapped_type *find(Table &table, const Key &key)
{
    const auto found = table.find(key);
    return found == table.end() ? nullptr : &found->second;
}

// Erases the entries `stale` picks, telling `ended` how each one's
// episode ends.
template <typename Table, typename Stale, typename Describe, typename Ended>
void forgetStale(Table &table, const Stale &stale, const Describe &describe, const Ended &ended)
{
    // erase returns the following entry, so the loop goes on without a stale iterator.
    for (auto entry = table.begin(); entry != table.end();) {
        if (!stale(entry->second)) {
            ++entry;
            continue;
        }
        ended(entry->second.episode, describe(entry->first));
        entry = table.erase(entry);
    }
}

// Rounds up to whole seconds, never below 1: 1500 ms gives (1500 + 999) / 1000 = 2, and a time
// already past gives 1.
int secondsUntil(Clock::time_point at, Clock::time_point now)
{
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(at - now);
    return int(std::max<qint64>(1, (milliseconds.count() + 999) / 1000));
}
}

// A zero or negative step becomes 1 ms, so no wait is ever zero.
LoginThrottle::LoginThrottle(Milliseconds step) : m_step(std::max(step, Milliseconds(1))) {}

LoginThrottle::Milliseconds LoginThrottle::configuredStep(const QSettings &listener)
{
    // " 500 " gives 500 ms; "0", "-5", "abc" or a missing key give the 250 ms default.
    const QString text = listener.value(QStringLiteral("loginThrottleDelay")).toString();
    bool ok = false;
    const qint64 step = text.trimmed().toLongLong(&ok);
    return ok && step > 0 ? Milliseconds(step) : defaultStep;
}

LoginThrottle::Decision LoginThrottle::admit(const void *attempt, const QString &userName,
                                             const QString &peer, Clock::time_point now,
                                             const std::function<void()> &wake)
{
    Wakes wakes;
    Decision decision;
    std::vector<std::function<void()>> calls;
    {
        QMutexLocker lock(&m_mutex);
        const auto waiting = m_waiting.constFind(attempt);
        // A waiter asking again keeps its number and so its place; lines are ordered sets, so a
        // lower number means an earlier place.
        const quint64 seq = waiting != m_waiting.constEnd() ? *waiting : m_nextSeq++;
        if (waiting != m_waiting.constEnd())
            m_waiters.at(seq).wake = wake;
        else
            m_waiters.emplace(seq, Waiter {attempt, userName, peer, wake});
        Count *peerCount = find(m_peers, peer);
        Count *pairCount = find(m_pairs, PairKey(userName, peer));
        // operator[] creates the ceiling only for a pair that has failed; a fresh ceiling's due
        // lies far in the past, so its first check says Go.
        Ceiling *ceiling = pairCount && pairCount->failures > 0 ? &m_names[userName] : nullptr;
        const Checks checks {_check(peerCount, seq, now), _check(pairCount, seq, now),
                             _check(ceiling, seq, now)};
        const auto any = [&checks](auto test) {
            return std::any_of(checks.begin(), checks.end(), test);
        };
        // A refusal by any key wins over waiting, and waiting over going on.
        if (any([](const Check &check) { return check.verdict == Check::Refuse; }))
            decision = _refuse(seq, checks, peerCount, pairCount, ceiling, now, wakes);
        else if (any([](const Check &check) { return check.verdict != Check::Go; }))
            decision = _wait(seq, checks, peerCount, pairCount, ceiling, now, wakes);
        else
            decision = _proceed(attempt, seq, userName, peer, ceiling, now, wakes);
        calls = _wakesOf(wakes);
    }
    // The lock is released here, so a wake may call back into this object.
    for (const auto &call : calls)
        call();
    return decision;
}

void LoginThrottle::settle(const void *attempt, const QString &userName, const QString &peer,
                           Outcome outcome, Clock::time_point now)
{
    std::vector<std::function<void()>> calls;
    {
        QMutexLocker lock(&m_mutex);
        // A never-admitted attempt with no checked outcome changes nothing; a failure of one still
        // counts below.
        const bool admitted = m_admitted.remove(attempt) > 0;
        if (!admitted && outcome == Outcome::Unchecked)
            return;
        // operator[] creates the entries, so a failure is counted even for a key not seen before.
        Count &peerCount = m_peers[peer];
        Count &pairCount = m_pairs[PairKey(userName, peer)];
        if (admitted) {
            --peerCount.pending;
            --pairCount.pending;
        }
        Ceiling *ceiling = find(m_names, userName);
        if (outcome == Outcome::Failed) {
            // Single failures are logged only while none of their keys is throttled; after that
            // the episode counts them.
            if (!peerCount.episode.running && !pairCount.episode.running
                && !(ceiling && ceiling->episode.running))
                qWarning().noquote()
                    << "Login failed for user" << quoted(userName) << "from" << addressText(peer);
            _fail(peerCount, describePeer(peer), now);
            _fail(pairCount, describePair(userName, peer), now);
            // The ceiling has no failure count of its own: its pace comes from due, and failures
            // are tallied only during its episode.
            if (ceiling && ceiling->episode.running)
                ++ceiling->episode.failed;
        } else if (outcome == Outcome::Succeeded) {
            // A success clears the address and the pair but leaves the name's ceiling as it is.
            _clear(peerCount, describePeer(peer), now);
            _clear(pairCount, describePair(userName, peer), now);
        }
        Wakes wakes;
        // pending fell or failures changed, so waiters may now fit.
        _wakeReady(peerCount, wakes);
        _wakeReady(pairCount, wakes);
        calls = _wakesOf(wakes);
        // Runs after the wakes are gathered; it erases only entries with an empty line, so no
        // waiter is lost.
        _dropIfClean(userName, peer);
    }
    for (const auto &call : calls)
        call();
}

void LoginThrottle::end(const void *attempt)
{
    std::vector<std::function<void()>> calls;
    {
        QMutexLocker lock(&m_mutex);
        Wakes wakes;
        const auto waiting = m_waiting.constFind(attempt);
        if (waiting != m_waiting.constEnd()) {
            // A waiting attempt leaves every line, which may let the next one in.
            _forgetWaiter(*waiting, wakes);
        } else {
            const auto admitted = m_admitted.constFind(attempt);
            if (admitted == m_admitted.constEnd())
                return;
            const Admitted ended = *admitted;
            m_admitted.erase(admitted);
            // Gives back the pending slot that _proceed took; failures stay as they are.
            for (Count *count :
                 {find(m_peers, ended.peer), find(m_pairs, PairKey(ended.userName, ended.peer))}) {
                if (!count)
                    continue;
                --count->pending;
                _wakeReady(*count, wakes);
            }
            _dropIfClean(ended.userName, ended.peer);
        }
        calls = _wakesOf(wakes);
    }
    for (const auto &call : calls)
        call();
}

void LoginThrottle::sweep(Clock::time_point now)
{
    QMutexLocker lock(&m_mutex);
    // Only keys under a running episode log an end.
    const auto quietEnd = [now](const Episode &episode, const QString &what) {
        if (!episode.running)
            return;
        qWarning().noquote()
            << QStringLiteral("Login throttling ends for %1 after %2 s, quiet for %3 minutes: "
                              "%4 failed, %5 held back, %6 refused")
                   .arg(what)
                   .arg(std::chrono::duration_cast<std::chrono::seconds>(now - episode.since)
                            .count())
                   .arg(forgetAfter.count())
                   .arg(episode.failed)
                   .arg(episode.held)
                   .arg(episode.refused);
    };
    // A count is forgotten when nothing is pending or waiting and its last failure, if any, is at
    // least 15 minutes old.
    const auto stale = [now](const Count &count) {
        return count.pending == 0 && count.line.empty()
               && (count.failures == 0 || now - count.lastFailure >= forgetAfter);
    };
    forgetStale(m_peers, stale, describePeer, quietEnd);
    forgetStale(
        m_pairs, stale, [](const PairKey &key) { return describePair(key.first, key.second); },
        quietEnd);
    forgetStale(
        m_names,
        [now](const Ceiling &ceiling) {
            // A ceiling is forgotten once its line is empty and it has not been used for 15
            // minutes.
            return ceiling.line.empty() && now - ceiling.lastUse >= forgetAfter;
        },
        describeName, quietEnd);
}

LoginThrottle::Check LoginThrottle::_check(const Count *count, quint64 seq,
                                           Clock::time_point now) const
{
    if (!count)
        return {};
    // True when an earlier attempt waits for this key; begin() < seq leaves out the attempt
    // itself.
    const bool behind = !count->line.empty() && *count->line.begin() < seq;
    if (count->failures >= freeFailures) {
        // A throttled key lets one wait at a time: a later one is refused, told to retry one
        // doubled interval after the next slot.
        if (behind) {
            const Clock::time_point slot = std::max(count->next, now);
            return {Check::Refuse, {}, slot + _interval(count->failures + 1)};
        }
        if (count->pending > 0)
            return {Check::WaitForOutcome, {}, {}};
        if (now < count->next)
            return {Check::WaitUntil, count->next, {}};
        return {};
    }
    // Below the free limit, failures plus open attempts may not pass 3: with 1 failure and 2
    // pending a fourth waits for an outcome.
    if (behind || count->failures + count->pending >= freeFailures)
        return {Check::WaitForOutcome, {}, {}};
    return {};
}

LoginThrottle::Check LoginThrottle::_check(const Ceiling *ceiling, quint64 seq,
                                           Clock::time_point now) const
{
    if (!ceiling)
        return {};
    // Each admission pushes due one interval on; readyAt lets a burst run ahead. With a 500 ms
    // interval and attempts at one instant: due becomes now+500, +1000, +1500, +2000 as four go,
    // and the fifth finds readyAt = now+500 and waits.
    const Clock::time_point readyAt = ceiling->due - _ceilingInterval() * ceilingBurst;
    if (!ceiling->line.empty() && *ceiling->line.begin() < seq)
        return {Check::Refuse, {}, std::max(readyAt, now) + _ceilingInterval()};
    if (now < readyAt)
        return {Check::WaitUntil, readyAt, {}};
    return {};
}

LoginThrottle::Decision LoginThrottle::_refuse(quint64 seq, const Checks &checks, Count *peer,
                                               Count *pair, Ceiling *ceiling, Clock::time_point now,
                                               Wakes &wakes)
{
    // The retry time is the latest of the refusing checks.
    Clock::time_point retryAt = now;
    for (const Check &check : checks) {
        if (check.verdict == Check::Refuse)
            retryAt = std::max(retryAt, check.retryAt);
    }
    Count *const counts[] = {peer, pair};
    for (int key = 0; key < 2; ++key) {
        // Only keys whose own check refused count the refusal; a refusing check always has a
        // non-null key.
        if (checks.at(key).verdict == Check::Refuse)
            ++counts[key]->episode.refused;
    }
    if (checks.at(2).verdict == Check::Refuse) {
        const QString &userName = m_waiters.at(seq).userName;
        _startHolding(*ceiling, userName, now);
        ++ceiling->episode.refused;
        ceiling->lastUse = now;
    }
    _forgetWaiter(seq, wakes);
    Decision decision;
    decision.kind = Decision::Refuse;
    // The refusal is sent a step late, and retryAfterSeconds counts from then: a retry at now+2 s
    // sent at now+250 ms tells 2 s.
    decision.at = now + m_step;
    decision.retryAfterSeconds = secondsUntil(retryAt, decision.at);
    return decision;
}

LoginThrottle::Decision LoginThrottle::_wait(quint64 seq, const Checks &checks, Count *peer,
                                             Count *pair, Ceiling *ceiling, Clock::time_point now,
                                             Wakes &wakes)
{
    const Waiter &waiter = m_waiters.at(seq);
    // Recording the attempt lets its next admit find the same number.
    m_waiting.insert(waiter.attempt, seq);
    // Without a time of its own the attempt is woken by an outcome; the
    // latest time to ask again only guards against a lost one.
    Clock::time_point askAgainAt = now + m_step * maxSteps;
    bool timed = false;
    Count *const counts[] = {peer, pair};
    for (int key = 0; key < 2; ++key) {
        const Check &check = checks.at(key);
        // A key that now says Go drops the attempt from its line, which may let others there go.
        if (check.verdict == Check::Go) {
            _leaveLine(counts[key], seq, wakes);
            continue;
        }
        // Inserting again is harmless: the set keeps one entry.
        counts[key]->line.insert(seq);
        if (check.verdict == Check::WaitUntil) {
            askAgainAt = timed ? std::max(askAgainAt, check.until) : check.until;
            timed = true;
        }
    }
    // Looked up even without a ceiling pointer, as the pair may have been cleared since the
    // attempt joined the name's line.
    Ceiling *named = ceiling ? ceiling : find(m_names, waiter.userName);
    if (checks.at(2).verdict == Check::WaitUntil) {
        // held counts each attempt once, however often it asks again.
        if (ceiling->line.insert(seq).second) {
            _startHolding(*ceiling, waiter.userName, now);
            ++ceiling->episode.held;
        }
        ceiling->lastUse = now;
        askAgainAt = timed ? std::max(askAgainAt, checks.at(2).until) : checks.at(2).until;
    } else if (named) {
        named->line.erase(seq);
    }
    Decision decision;
    decision.kind = Decision::Wait;
    decision.at = askAgainAt;
    return decision;
}

LoginThrottle::Decision LoginThrottle::_proceed(const void *attempt, quint64 seq,
                                                const QString &userName, const QString &peer,
                                                Ceiling *ceiling, Clock::time_point now,
                                                Wakes &wakes)
{
    // operator[] creates the keys; the pending slot is given back by settle or end.
    ++m_peers[peer].pending;
    ++m_pairs[PairKey(userName, peer)].pending;
    if (ceiling) {
        // Starting from the later of due and now keeps an idle ceiling from saving up more than
        // its burst.
        ceiling->due = std::max(ceiling->due, now) + _ceilingInterval();
        ceiling->lastUse = now;
    }
    // Leaving the lines after pending was raised, so the wakes it computes see the new slot.
    _forgetWaiter(seq, wakes);
    // Lets settle and end recognise the attempt as admitted.
    m_admitted.insert(attempt, {userName, peer});
    return {};
}

void LoginThrottle::_fail(Count &count, const QString &what, Clock::time_point now)
{
    ++count.failures;
    count.lastFailure = now;
    // The third failure both throttles the key and starts its episode; the next admission is one
    // interval later: 250 ms at the third failure, 500 ms at the fourth.
    if (count.failures < freeFailures)
        return;
    count.next = now + _interval(count.failures);
    if (count.episode.running) {
        ++count.episode.failed;
        return;
    }
    count.episode = {true, now, 0, 0, 0};
    qWarning().noquote() << QStringLiteral("Login throttling starts for %1 after %2 failed logins")
                                .arg(what)
                                .arg(count.failures);
}

void LoginThrottle::_clear(Count &count, const QString &what, Clock::time_point now)
{
    if (count.episode.running)
        qWarning().noquote()
            << QStringLiteral("Login throttling ends for %1 at a successful login after %2 s: "
                              "%3 failed, %4 refused")
                   .arg(what)
                   .arg(std::chrono::duration_cast<std::chrono::seconds>(now - count.episode.since)
                            .count())
                   .arg(count.episode.failed)
                   .arg(count.episode.refused);
    // lastFailure, pending and the line stay; only the throttling is undone.
    count.failures = 0;
    count.next = {};
    count.episode = {};
}

void LoginThrottle::_leaveLine(Count *count, quint64 seq, Wakes &wakes)
{
    if (count && count->line.erase(seq) > 0)
        _wakeReady(*count, wakes);
}

void LoginThrottle::_forgetWaiter(quint64 seq, Wakes &wakes)
{
    const auto found = m_waiters.find(seq);
    if (found == m_waiters.end())
        return;
    const Waiter waiter = found->second;
    m_waiters.erase(found);
    m_waiting.remove(waiter.attempt);
    wakes.erase(seq);
    _leaveLine(find(m_peers, waiter.peer), seq, wakes);
    _leaveLine(find(m_pairs, PairKey(waiter.userName, waiter.peer)), seq, wakes);
    if (Ceiling *ceiling = find(m_names, waiter.userName))
        ceiling->line.erase(seq);
}

void LoginThrottle::_wakeReady(const Count &count, Wakes &wakes) const
{
    // A throttled key lets one attempt go at a time: the first in line times
    // its own wait, the others are refused when they ask again.
    const bool throttled = count.failures >= freeFailures;
    // A throttled key with an attempt still open wakes nobody until its outcome.
    if (throttled && count.pending > 0)
        return;
    // Unthrottled room is the free slots left, and may be zero or negative: with 1 failure and 1
    // pending, room 1 wakes the first in line.
    int room = throttled ? int(count.line.size()) : freeFailures - count.failures - count.pending;
    for (auto seq = count.line.begin(); seq != count.line.end() && room > 0; ++seq, --room)
        wakes.insert(*seq);
}

void LoginThrottle::_startHolding(Ceiling &ceiling, const QString &userName, Clock::time_point now)
{
    if (ceiling.episode.running)
        return;
    ceiling.episode = {true, now, 0, 0, 0};
    qWarning().noquote() << QStringLiteral(
                                "Login throttling starts for %1: at most one attempt every %2 ms")
                                .arg(describeName(userName))
                                .arg(_ceilingInterval().count());
}

void LoginThrottle::_dropIfClean(const QString &userName, const QString &peer)
{
    // Address and pair entries with nothing left to remember are dropped at once, so successful
    // logins do not grow the maps; ceilings wait for sweep.
    const auto clean = [](const Count &count) {
        return count.failures == 0 && count.pending == 0 && count.line.empty();
    };
    if (const auto found = m_peers.find(peer); found != m_peers.end() && clean(found->second))
        m_peers.erase(found);
    const PairKey key(userName, peer);
    if (const auto found = m_pairs.find(key); found != m_pairs.end() && clean(found->second))
        m_pairs.erase(found);
}

std::vector<std::function<void()>> LoginThrottle::_wakesOf(const Wakes &wakes) const
{
    std::vector<std::function<void()>> calls;
    for (const quint64 seq : wakes) {
        const auto found = m_waiters.find(seq);
        // Numbers whose waiter is already gone, or has no callback, are skipped; the callbacks are
        // copied so they can run unlocked.
        if (found != m_waiters.end() && found->second.wake)
            calls.push_back(found->second.wake);
    }
    return calls;
}

LoginThrottle::Milliseconds LoginThrottle::_interval(int failures) const
{
    // With a 250 ms step: 3 failures give 250 ms, 4 give 500 ms, 9 or more give 64 steps, 16 s;
    // the clamp at 6 and maxSteps both stop at 64.
    const int doublings = std::clamp(failures - freeFailures, 0, 6);
    return m_step * std::min(maxSteps, 1 << doublings);
}
