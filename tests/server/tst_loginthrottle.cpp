#include "server/api/LoginThrottle.h"

#include <QtTest>

namespace {
// One login: user, peer, failed, at ms; the hold-back expected.
struct Attempt
{
    const char *user;
    const char *peer;
    bool failed;
    qint64 atMs;
    int expectedDelayMs;
};
}
Q_DECLARE_METATYPE(QList<Attempt>)

class TestLoginThrottle : public QObject
{
    Q_OBJECT

private slots:
    void holdBack_data()
    {
        QTest::addColumn<QList<Attempt>>("attempts");
        constexpr int first = LoginThrottle::firstDelayMs;
        QTest::newRow("a few failures are free, then each doubles")
            << QList<Attempt>{{"ann", "10.0.0.1", true, 0, 0},
                              {"ann", "10.0.0.1", true, 1, 0},
                              {"ann", "10.0.0.1", true, 2, 0},
                              {"ann", "10.0.0.1", true, 3, first},
                              {"ann", "10.0.0.1", true, 4, 2 * first},
                              {"ann", "10.0.0.1", true, 5, 4 * first}};
        QTest::newRow("one name from many addresses")
            << QList<Attempt>{{"ann", "10.0.0.1", true, 0, 0}, {"ann", "10.0.0.2", true, 0, 0},
                              {"ann", "10.0.0.3", true, 0, 0}, {"ann", "10.0.0.4", true, 0, first}};
        QTest::newRow("many names from one address")
            << QList<Attempt>{{"a", "10.0.0.1", true, 0, 0}, {"b", "10.0.0.1", true, 0, 0},
                              {"c", "10.0.0.1", true, 0, 0}, {"d", "10.0.0.1", true, 0, first}};
        QTest::newRow("others are not slowed")
            << QList<Attempt>{{"ann", "10.0.0.1", true, 0, 0}, {"ann", "10.0.0.1", true, 0, 0},
                              {"ann", "10.0.0.1", true, 0, 0}, {"ann", "10.0.0.1", true, 0, first},
                              {"bob", "10.0.0.9", false, 0, 0}, {"bob", "10.0.0.9", true, 0, 0}};
        QTest::newRow("a success is held back alike, then clears")
            << QList<Attempt>{{"ann", "10.0.0.1", true, 0, 0}, {"ann", "10.0.0.1", true, 0, 0},
                              {"ann", "10.0.0.1", true, 0, 0}, {"ann", "10.0.0.1", true, 0, first},
                              {"ann", "10.0.0.1", false, 0, first},
                              {"ann", "10.0.0.1", true, 0, 0}};
        const qint64 quiet = LoginThrottle::forgetAfterMs + 1;
        QTest::newRow("forgotten after a quiet spell")
            << QList<Attempt>{{"ann", "10.0.0.1", true, 0, 0}, {"ann", "10.0.0.1", true, 0, 0},
                              {"ann", "10.0.0.1", true, 0, 0}, {"ann", "10.0.0.1", true, 0, first},
                              {"ann", "10.0.0.1", true, quiet, 0}};
        QList<Attempt> many;
        for (int i = 0; i < 40; ++i)
            many.append({"ann", "10.0.0.1", true, i, -1});
        many.append({"ann", "10.0.0.1", true, 40, LoginThrottle::maxDelayMs});
        QTest::newRow("capped") << many;
    }

    void holdBack()
    {
        QFETCH(QList<Attempt>, attempts);
        LoginThrottle throttle;
        for (int i = 0; i < attempts.size(); ++i) {
            const Attempt &attempt = attempts.at(i);
            const int delay = throttle.settle(QString::fromLatin1(attempt.user),
                                              QString::fromLatin1(attempt.peer), attempt.failed,
                                              attempt.atMs);
            if (attempt.expectedDelayMs >= 0)
                QVERIFY2(delay == attempt.expectedDelayMs,
                         qPrintable(QStringLiteral("attempt %1: %2 ms").arg(i).arg(delay)));
        }
    }
};

QTEST_GUILESS_MAIN(TestLoginThrottle)
#include "tst_loginthrottle.moc"
