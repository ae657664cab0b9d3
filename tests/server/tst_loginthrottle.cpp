#include "server/api/LoginThrottle.h"
#include "tests/support/LoginThrottleBounds.h"

#include <QMutex>
#include <QtTest>

#include <set>

namespace {
using Clock = LoginThrottle::Clock;
using Milliseconds = LoginThrottle::Milliseconds;
using Decision = LoginThrottle::Decision;
using Outcome = LoginThrottle::Outcome;

constexpr Milliseconds kStep {100};

QMutex g_logMutex;
QStringList g_log;

void collectMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    QMutexLocker lock(&g_logMutex);
    g_log.append(text);
}

// A throttle on a clock the test moves; attempts are numbers, and which of
// them were woken is kept.
class Attempts
{
public:
    Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
    std::set<int> woken;

    Decision admit(int attempt, const QString &user, const QString &peer)
    {
        m_users[attempt] = {user, peer};
        return m_throttle.admit(key(attempt), user, peer, now,
                                [this, attempt] { woken.insert(attempt); });
    }
    void settle(int attempt, Outcome outcome)
    {
        const auto &who = m_users.at(attempt);
        m_throttle.settle(key(attempt), who.first, who.second, outcome, now);
    }
    void end(int attempt) { m_throttle.end(key(attempt)); }
    void sweep() { m_throttle.sweep(now); }
    Milliseconds since(Clock::time_point start) const
    {
        return std::chrono::duration_cast<Milliseconds>(now - start);
    }

    // Admits one attempt as soon as the throttle lets it (moving the clock
    // to each time it names) and has it fail; returns its admission time.
    Clock::time_point failAsSoonAsAllowed(int attempt, const QString &user, const QString &peer)
    {
        for (Decision decision = admit(attempt, user, peer); decision.kind != Decision::Proceed;
             decision = admit(attempt, user, peer)) {
            if (decision.kind != Decision::Wait || decision.at <= now)
                return Clock::time_point::max();
            now = decision.at;
        }
        const Clock::time_point admitted = now;
        settle(attempt, Outcome::Failed);
        return admitted;
    }

private:
    static const void *key(int attempt)
    {
        return reinterpret_cast<const void *>(quintptr(attempt + 1));
    }

    LoginThrottle m_throttle {kStep};
    std::map<int, std::pair<QString, QString>> m_users;
};

}

class TestLoginThrottle : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QMutexLocker lock(&g_logMutex);
        g_log.clear();
    }

    // Sequential failures of one key: a few free, then one a step after the
    // last, the step doubling to a cap. By name from one address, and by
    // address over many names.
    void scheduleOfOneKey_data()
    {
        QTest::addColumn<bool>("manyNames");
        QTest::newRow("one name from one address") << false;
        QTest::newRow("many names from one address") << true;
    }

    void scheduleOfOneKey()
    {
        QFETCH(bool, manyNames);
        Attempts attempts;
        const Clock::time_point start = attempts.now;
        QList<qint64> admittedAt;
        for (int i = 0; i < 12; ++i) {
            const QString user =
                manyNames ? QStringLiteral("user%1").arg(i) : QStringLiteral("ann");
            const Clock::time_point at = attempts.failAsSoonAsAllowed(i, user, "10.0.0.1");
            QVERIFY2(at != Clock::time_point::max(), qPrintable(QString::number(i)));
            admittedAt << std::chrono::duration_cast<Milliseconds>(at - start).count();
        }
        const qint64 s = kStep.count();
        const QList<qint64> expected {0,      0,      0,      s,       3 * s,   7 * s,
                                      15 * s, 31 * s, 63 * s, 127 * s, 191 * s, 255 * s};
        QCOMPARE(admittedAt, expected);
    }

    // Many attempts at once on a fresh key: only the free ones go; the rest
    // wait for their outcome. Once they failed, the first waiter times its
    // wait and the others are refused with the seconds to wait.
    void concurrentGuessesWaitInLineOrAreRefused()
    {
        Attempts attempts;
        QList<int> proceeding;
        for (int i = 0; i < 10; ++i) {
            const Decision decision = attempts.admit(i, "ann", "10.0.0.1");
            if (decision.kind == Decision::Proceed)
                proceeding << i;
            else
                QCOMPARE(decision.kind, Decision::Wait);
        }
        QCOMPARE(proceeding, QList<int>({0, 1, 2}));
        QVERIFY(attempts.woken.empty());
        for (int i : proceeding)
            attempts.settle(i, Outcome::Failed);
        QCOMPARE(attempts.woken.size(), size_t(7));

        const Decision first = attempts.admit(3, "ann", "10.0.0.1");
        QCOMPARE(first.kind, Decision::Wait);
        QCOMPARE(first.at, attempts.now + kStep);
        for (int i = 4; i < 10; ++i) {
            const Decision later = attempts.admit(i, "ann", "10.0.0.1");
            QCOMPARE(later.kind, Decision::Refuse);
            QVERIFY(later.retryAfterSeconds >= 1);
        }
        attempts.now += kStep;
        QCOMPARE(attempts.admit(3, "ann", "10.0.0.1").kind, Decision::Proceed);
        // One at a time: nothing else while its outcome is open.
        QCOMPARE(attempts.admit(10, "ann", "10.0.0.1").kind, Decision::Wait);
    }

    // Logins that succeed are never held past their turn: at most the free
    // number at a time, each outcome letting the next go at once.
    void concurrentGoodLoginsAllGo()
    {
        Attempts attempts;
        std::set<int> waiting;
        for (int i = 0; i < 20; ++i) {
            if (attempts.admit(i, "ann", "10.0.0.1").kind == Decision::Wait)
                waiting.insert(i);
        }
        QCOMPARE(waiting.size(), size_t(20 - LoginThrottle::freeFailures));
        std::set<int> running {0, 1, 2};
        while (!running.empty()) {
            const int done = *running.begin();
            running.erase(running.begin());
            attempts.woken.clear();
            attempts.settle(done, Outcome::Succeeded);
            const std::set<int> toAsk = attempts.woken;
            for (int woken : toAsk) {
                QVERIFY(waiting.count(woken));
                if (attempts.admit(woken, "ann", "10.0.0.1").kind == Decision::Proceed) {
                    waiting.erase(woken);
                    running.insert(woken);
                }
            }
        }
        QVERIFY2(waiting.empty(), qPrintable(QString::number(waiting.size())));
    }

    // Failures of a name from other addresses never hold back an address
    // that has not failed for it, nor do other names' failures.
    void freshAddressIsNotHeldByOthersFailures()
    {
        Attempts attempts;
        for (int i = 0; i < 20; ++i)
            QVERIFY(attempts.failAsSoonAsAllowed(i, "admin", "10.0.0.1")
                    != Clock::time_point::max());
        for (int peer = 2; peer < 10; ++peer)
            attempts.failAsSoonAsAllowed(100 + peer, "admin",
                                         QStringLiteral("10.0.0.%1").arg(peer));
        QCOMPARE(attempts.admit(200, "admin", "10.0.0.1").kind, Decision::Wait);
        QCOMPARE(attempts.admit(201, "admin", "10.0.0.99").kind, Decision::Proceed);
        attempts.settle(201, Outcome::Succeeded);
        QCOMPARE(attempts.admit(202, "bob", "10.0.0.98").kind, Decision::Proceed);
    }

    // Over all addresses that failed for a name, attempts stay under the
    // name's ceiling: each address's first attempt, a burst, then one per
    // ceiling interval, whereas each address alone would allow far more.
    void guessSpreadOverAddressesMeetsTheCeiling()
    {
        Attempts attempts;
        const Clock::time_point start = attempts.now;
        const Milliseconds window = kStep * 80;
        constexpr int addresses = 16;
        std::map<int, Clock::time_point> askAt;  // address: when to try next
        for (int address = 0; address < addresses; ++address)
            askAt[address] = start;
        int admitted = 0;
        int attempt = 0;
        while (true) {
            auto next =
                std::min_element(askAt.begin(), askAt.end(),
                                 [](const auto &a, const auto &b) { return a.second < b.second; });
            if (next->second - start > window)
                break;
            attempts.now = next->second;
            const QString peer = QStringLiteral("10.1.0.%1").arg(next->first);
            const Decision decision = attempts.admit(attempt, "admin", peer);
            if (decision.kind == Decision::Proceed) {
                ++admitted;
                attempts.settle(attempt++, Outcome::Failed);
                continue;
            }
            if (decision.kind == Decision::Refuse) {
                ++attempt;
                next->second = attempts.now + Milliseconds(1);
                continue;
            }
            next->second = decision.at;
        }
        const int ceiling = LoginThrottleBounds::ofOneNameSpread(addresses, window, kStep);
        QVERIFY2(admitted <= ceiling,
                 qPrintable(QStringLiteral("%1 > %2").arg(admitted).arg(ceiling)));
        // Each address alone would allow far more.
        QVERIFY2(admitted < addresses * LoginThrottleBounds::ofOneKey(window, kStep) / 2,
                 qPrintable(QString::number(admitted)));
    }

    // A successful login clears its address and its name from it; another
    // name from that address keeps its own count.
    void successClearsItsKeys()
    {
        Attempts attempts;
        for (int i = 0; i < 6; ++i)
            attempts.failAsSoonAsAllowed(i, "ann", "10.0.0.1");
        for (int i = 6; i < 12; ++i)
            attempts.failAsSoonAsAllowed(i, "eve", "10.0.0.1");
        attempts.now += kStep * LoginThrottle::maxSteps;
        QCOMPARE(attempts.admit(20, "ann", "10.0.0.1").kind, Decision::Proceed);
        attempts.settle(20, Outcome::Succeeded);
        QCOMPARE(attempts.admit(21, "ann", "10.0.0.1").kind, Decision::Proceed);
        QCOMPARE(attempts.admit(22, "ann", "10.0.0.1").kind, Decision::Proceed);
        attempts.settle(21, Outcome::Succeeded);
        attempts.settle(22, Outcome::Succeeded);
        // Eve's next failure from this address doubles her last wait.
        QCOMPARE(attempts.admit(23, "eve", "10.0.0.1").kind, Decision::Proceed);
        attempts.settle(23, Outcome::Failed);
        const Decision eve = attempts.admit(24, "eve", "10.0.0.1");
        QCOMPARE(eve.kind, Decision::Wait);
        QCOMPARE(eve.at, attempts.now + kStep * 16);
        QCOMPARE(attempts.admit(25, "ann", "10.0.0.1").kind, Decision::Proceed);
    }

    // An attempt that ends while waiting leaves the line; one admitted that
    // ends without an outcome gives its place back.
    void endedAttemptsFreeTheirPlace()
    {
        Attempts attempts;
        for (int i = 0; i < 3; ++i)
            attempts.failAsSoonAsAllowed(i, "ann", "10.0.0.1");
        QCOMPARE(attempts.admit(3, "ann", "10.0.0.1").kind, Decision::Wait);
        QCOMPARE(attempts.admit(4, "ann", "10.0.0.1").kind, Decision::Refuse);
        attempts.end(3);
        QCOMPARE(attempts.admit(5, "ann", "10.0.0.1").kind, Decision::Wait);
        attempts.now += kStep;
        QCOMPARE(attempts.admit(5, "ann", "10.0.0.1").kind, Decision::Proceed);
        QCOMPARE(attempts.admit(6, "ann", "10.0.0.1").kind, Decision::Wait);
        attempts.woken.clear();
        attempts.end(5);
        QCOMPARE(attempts.woken, std::set<int>({6}));
        QCOMPARE(attempts.admit(6, "ann", "10.0.0.1").kind, Decision::Proceed);
    }

    // Counts are forgotten after a quiet spell.
    void forgottenAfterAQuietSpell()
    {
        Attempts attempts;
        for (int i = 0; i < 8; ++i)
            attempts.failAsSoonAsAllowed(i, "ann", "10.0.0.1");
        QCOMPARE(attempts.admit(8, "ann", "10.0.0.1").kind, Decision::Wait);
        attempts.end(8);
        attempts.now += LoginThrottle::forgetAfter;
        attempts.sweep();
        for (int i = 9; i < 9 + LoginThrottle::freeFailures; ++i)
            QCOMPARE(attempts.admit(i, "ann", "10.0.0.1").kind, Decision::Proceed);
    }

    // A flood logs a few failures, then one line when throttling starts and
    // one with the counts when it ends; never the password, which the
    // throttle does not see.
    void floodLogsStartAndEndNotEachAttempt_data()
    {
        QTest::addColumn<bool>("endsWithSuccess");
        QTest::newRow("ends at a successful login") << true;
        QTest::newRow("ends when forgotten") << false;
    }

    void floodLogsStartAndEndNotEachAttempt()
    {
        QFETCH(bool, endsWithSuccess);
        Attempts attempts;
        const QtMessageHandler previous = qInstallMessageHandler(collectMessage);
        int refused = 0;
        for (int i = 0; i < 40; ++i) {
            attempts.failAsSoonAsAllowed(i, "ann", "10.0.0.1");
            if (i + 1 < LoginThrottle::freeFailures)
                continue;
            // Throttled: one more waits in line, the next is refused.
            QCOMPARE(attempts.admit(1000 + i, "ann", "10.0.0.1").kind, Decision::Wait);
            QCOMPARE(attempts.admit(2000 + i, "ann", "10.0.0.1").kind, Decision::Refuse);
            ++refused;
            attempts.end(1000 + i);
        }
        if (endsWithSuccess) {
            attempts.now += kStep * LoginThrottle::maxSteps;
            attempts.admit(3000, "ann", "10.0.0.1");
            attempts.settle(3000, Outcome::Succeeded);
        } else {
            attempts.now += LoginThrottle::forgetAfter;
            attempts.sweep();
        }
        qInstallMessageHandler(previous);
        QMutexLocker lock(&g_logMutex);
        QCOMPARE(g_log.filter("Login failed").size(), LoginThrottle::freeFailures);
        QVERIFY(g_log.filter("Login failed").first().contains("\"ann\""));
        const QStringList starts = g_log.filter("throttling starts");
        const QStringList ends = g_log.filter("throttling ends");
        // The address, and the name from it.
        QCOMPARE(starts.size(), 2);
        QCOMPARE(ends.size(), 2);
        QVERIFY(refused > 0);
        const QString counts = QStringLiteral("%1 failed").arg(40 - LoginThrottle::freeFailures);
        for (const QString &line : ends)
            QVERIFY2(line.contains(counts)
                         && line.contains(QStringLiteral("%1 refused").arg(refused)),
                     qPrintable(line));
        QCOMPARE(g_log.size(), LoginThrottle::freeFailures + 4);
    }
};

QTEST_GUILESS_MAIN(TestLoginThrottle)
#include "tst_loginthrottle.moc"
