#pragma once

#include <QHash>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QtGlobal>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

class QSettings;

// Makes password guessing slow, however many connections a guesser opens.
// Login attempts are counted per address and per user name from one
// address. Each such key admits a few failed logins freely (at most that
// many attempts at a time while their outcome is open); past them it admits
// one attempt at a time, the next one a step after the last failure, a step
// that doubles with each further failure up to a cap. An attempt that may
// not go on yet waits in line; a further attempt for a key that is already
// throttled and has one waiting is refused with the seconds to wait. The
// refusal itself goes out a step late, so that a guesser who ignores it and
// asks again at once cannot keep the service busy with refusals.
//
// A user name is also limited over all addresses that failed for it (a
// ceiling high enough that one address never meets it, so it only slows a
// guess spread over many addresses). An address with no failure for a name
// is never held back by that name's ceiling: failures from elsewhere cannot
// lock the real user out.
//
// A successful login clears its address's and its name-and-address count.
// Failed logins are logged one by one until one of their keys is throttled;
// then one line says that throttling starts and one, with the counts in
// between, that it ends (at a successful login, or once the key has been
// quiet long enough to be forgotten). Thread-safe; wakes are called outside
// the lock.
class LoginThrottle
{
public:
    using Clock = std::chrono::steady_clock;
    using Milliseconds = std::chrono::milliseconds;

    // Failed logins of one key admitted without a limit.
    static constexpr int freeFailures = 3;
    // The first wait after the free failures; all waits are multiples.
    static constexpr Milliseconds defaultStep {250};
    // The longest wait between two attempts of one key, in steps.
    static constexpr int maxSteps = 64;
    // The ceiling of one user name over the addresses that failed for it:
    // one attempt every this many steps, after a burst of a few.
    static constexpr int ceilingSteps = 2;
    static constexpr int ceilingBurst = 3;
    // A key without failures for this long is forgotten.
    static constexpr std::chrono::minutes forgetAfter {15};

    struct Decision
    {
        enum Kind { Proceed, Wait, Refuse };
        Kind kind = Proceed;
        // Wait: when to ask again at the latest (the wake may come sooner);
        // Refuse: when to send the refusal.
        Clock::time_point at;
        // Refuse: the seconds to tell the client to wait (from `at`).
        int retryAfterSeconds = 0;
    };
    enum class Outcome { Failed, Succeeded, Unchecked };

    explicit LoginThrottle(Milliseconds step = defaultStep);

    // The step the listener settings give (`loginThrottleDelay`, in ms); a
    // missing, non-numeric or non-positive value means the default.
    static Milliseconds configuredStep(const QSettings &listener);
    // The longest wait between two attempts of one key, with `step`.
    static constexpr Milliseconds longestWait(Milliseconds step) { return step * maxSteps; }

    // Whether the login `attempt` (any address unique while the attempt
    // lives) goes on now. A waiting attempt is asked again with the same
    // address; `wake` is called when something changed for it.
    Decision admit(const void *attempt, const QString &userName, const QString &peer,
                   Clock::time_point now, const std::function<void()> &wake);
    // The outcome of a login. An admitted attempt gives its place back; a
    // failure counts (also of an attempt that was never admitted).
    void settle(const void *attempt, const QString &userName, const QString &peer, Outcome outcome,
                Clock::time_point now);
    // The attempt has ended: a waiting one leaves its lines, an admitted one
    // whose outcome never came gives its place back.
    void end(const void *attempt);
    // Forgets the keys that have been quiet long enough, logging the end of
    // their throttling. Its owner calls it now and then.
    void sweep(Clock::time_point now);

private:
    // Between the start and the end of a key's throttling.
    struct Episode
    {
        bool running = false;
        Clock::time_point since;
        int failed = 0;
        int held = 0;
        int refused = 0;
    };
    // Attempts waiting for a key, in the order they came.
    using Line = std::set<quint64>;
    // The failures of one address, or of one user name from one address.
    struct Count
    {
        int failures = 0;
        int pending = 0;  // admitted, outcome not known yet
        Clock::time_point next;  // earliest admission while throttled
        Clock::time_point lastFailure;
        Line line;
        Episode episode;
    };
    // A user name over every address that failed for it.
    struct Ceiling
    {
        Clock::time_point due;  // when the ceiling would be met exactly
        Clock::time_point lastUse;
        Line line;
        Episode episode;
    };
    struct Waiter
    {
        const void *attempt;
        QString userName;
        QString peer;
        std::function<void()> wake;
    };
    struct Admitted
    {
        QString userName;
        QString peer;
    };
    // One key's say on an attempt.
    struct Check
    {
        enum Verdict { Go, WaitForOutcome, WaitUntil, Refuse };
        Verdict verdict = Go;
        Clock::time_point until;  // WaitUntil
        Clock::time_point retryAt;  // Refuse
    };
    // The address's, the name-and-address's and the name's ceiling's say.
    using Checks = std::array<Check, 3>;
    using PairKey = QPair<QString, QString>;  // user name, address
    struct PairHash
    {
        size_t operator()(const PairKey &key) const { return qHash(key); }
    };
    // Waiters to wake once the lock is let go.
    using Wakes = std::set<quint64>;

    Check _check(const Count *count, quint64 seq, Clock::time_point now) const;
    Check _check(const Ceiling *ceiling, quint64 seq, Clock::time_point now) const;
    Decision _refuse(quint64 seq, const Checks &checks, Count *peer, Count *pair, Ceiling *ceiling,
                     Clock::time_point now, Wakes &wakes);
    Decision _wait(quint64 seq, const Checks &checks, Count *peer, Count *pair, Ceiling *ceiling,
                   Clock::time_point now, Wakes &wakes);
    Decision _proceed(const void *attempt, quint64 seq, const QString &userName,
                      const QString &peer, Ceiling *ceiling, Clock::time_point now, Wakes &wakes);
    void _fail(Count &count, const QString &what, Clock::time_point now);
    void _clear(Count &count, const QString &what, Clock::time_point now);
    void _leaveLine(Count *count, quint64 seq, Wakes &wakes);
    void _forgetWaiter(quint64 seq, Wakes &wakes);
    void _wakeReady(const Count &count, Wakes &wakes) const;
    void _startHolding(Ceiling &ceiling, const QString &userName, Clock::time_point now);
    Milliseconds _interval(int failures) const;
    Milliseconds _ceilingInterval() const { return m_step * ceilingSteps; }
    void _dropIfClean(const QString &userName, const QString &peer);
    std::vector<std::function<void()>> _wakesOf(const Wakes &wakes) const;

    const Milliseconds m_step;
    QMutex m_mutex;
    // Node-based: an entry stays where it is while others come and go.
    std::unordered_map<QString, Count> m_peers;
    std::unordered_map<PairKey, Count, PairHash> m_pairs;
    std::unordered_map<QString, Ceiling> m_names;
    std::map<quint64, Waiter> m_waiters;
    QHash<const void *, quint64> m_waiting;
    QHash<const void *, Admitted> m_admitted;
    quint64 m_nextSeq = 0;
};
