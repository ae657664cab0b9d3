#include "ServiceUnderTest.h"

#include "tests/support/HttpsTestClient.h"
#include "tests/support/LoginThrottleBounds.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <curl/curl.h>

namespace {
using Clock = std::chrono::steady_clock;
using Milliseconds = LoginThrottle::Milliseconds;

// The throttle's time step for this run: its schedule at a fraction of the
// real time, so a window of 80 steps stands for the 20 s of the default.
constexpr Milliseconds kStep {100};
constexpr Milliseconds kWindow = kStep * 80;
constexpr char kLoginPath[] = "/Quenta/v1/DataStorage/Login";

// What the guessing connections of one run got back for the guesses they
// sent within the window.
struct Tally
{
    std::atomic<int> guesses {0};  // 401: a password was tried
    std::atomic<int> refused {0};  // 429
    std::atomic<int> other {0};
};

size_t discard(char *, size_t size, size_t count, void *) { return size * count; }

// One kept-alive connection from `source` that guesses `user`'s password
// as fast as the service answers, ignoring Retry-After, until `deadline`;
// the last guess's answer may come after it. Releases `throttled` once the
// guesses exceed the free ones.
void guess(quint16 port, const QByteArray &caFile, const QByteArray &source, const QByteArray &user,
           Clock::time_point deadline, Tally &tally, QSemaphore &throttled)
{
    CURL *curl = curl_easy_init();
    const QByteArray url = "https://127.0.0.1:" + QByteArray::number(port) + kLoginPath;
    const QByteArray interface = "host!" + source;
    const QByteArray credentials = user + ":not-the-password";
    curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
    curl_easy_setopt(curl, CURLOPT_INTERFACE, interface.constData());
    curl_easy_setopt(curl, CURLOPT_USERPWD, credentials.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "Empty");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    while (Clock::now() < deadline) {
        const CURLcode result = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (result == CURLE_OK && status == 401) {
            if (++tally.guesses == LoginThrottle::freeFailures + 1)
                throttled.release();
        } else if (result == CURLE_OK && status == 429) {
            ++tally.refused;
        } else {
            ++tally.other;
        }
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
}
}

// Password guessing against the real service over loopback, from one
// address with more and more connections and from many addresses: the
// guesses the service checks stay within the throttle's schedule whatever
// the number of connections, a guess spread over addresses stays under the
// name's ceiling, and meanwhile the real password from an address that has
// not failed logs in at once.
class TestLoginThrottle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
        QList<ServiceUnderTest::User> users;
        for (const char *name : {"one", "eight", "sixtyfour", "spread"})
            users.append({QString::fromLatin1(name), passwordOf(name), 0});
        QVERIFY(m_service.prepare(users));
        {
            QSettings ini(m_service.iniFile(), QSettings::IniFormat);
            ini.setValue(QStringLiteral("listener/loginThrottleDelay"), qint64(kStep.count()));
        }
        QVERIFY2(m_service.start(), m_service.output().constData());
    }

    void cleanupTestCase()
    {
        if (m_service.isRunning())
            m_service.stop();
        curl_global_cleanup();
    }

    void guessesStayWithinTheThrottle_data()
    {
        QTest::addColumn<QByteArray>("user");
        QTest::addColumn<int>("addresses");
        QTest::addColumn<int>("connectionsEach");
        QTest::addColumn<int>("row");
        QTest::newRow("one address, 1 connection") << QByteArray("one") << 1 << 1 << 1;
        QTest::newRow("one address, 8 connections") << QByteArray("eight") << 1 << 8 << 2;
        QTest::newRow("one address, 64 connections") << QByteArray("sixtyfour") << 1 << 64 << 3;
        QTest::newRow("16 addresses, 1 connection each") << QByteArray("spread") << 16 << 1 << 4;
    }

    void guessesStayWithinTheThrottle()
    {
        QFETCH(QByteArray, user);
        QFETCH(int, addresses);
        QFETCH(int, connectionsEach);
        QFETCH(int, row);
        Tally tally;
        QSemaphore throttled;
        const Clock::time_point deadline = Clock::now() + kWindow;
        std::vector<std::thread> guessers;
        for (int address = 1; address <= addresses; ++address) {
            const QByteArray source =
                QStringLiteral("127.0.%1.%2").arg(row).arg(address).toLatin1();
            for (int connection = 0; connection < connectionsEach; ++connection)
                guessers.emplace_back(guess, m_service.port(), m_service.caFile(), source, user,
                                      deadline, std::ref(tally), std::ref(throttled));
        }
        // The real password, from an address that has not failed, once the
        // throttle holds the guessers back.
        const bool throttling = throttled.tryAcquire(1, int(kWindow.count()));
        QElapsedTimer took;
        took.start();
        HttpsTest::ClientRequest login;
        login.method = "POST";
        login.target = kLoginPath;
        login.headers = {"Content-Type: application/octet-stream",
                         "Authorization: Basic "
                             + (user + ':' + passwordOf(user).toUtf8()).toBase64()};
        login.body = "Empty";
        login.sourceAddress = QStringLiteral("127.0.%1.250").arg(row).toLatin1();
        const HttpsTest::ClientReply reply =
            HttpsTest::Client(m_service.caFile()).send(m_service.port(), login);
        const qint64 loginMs = took.elapsed();
        for (std::thread &guesser : guessers)
            guesser.join();

        // A service that checks a guess at once but holds back its answer is
        // caught too: the answers are counted whenever they come. Each
        // address may have one guess waiting in line as the window ends.
        const int ceiling =
            addresses
            + (addresses == 1 ? LoginThrottleBounds::ofOneKey(kWindow, kStep)
                              : LoginThrottleBounds::ofOneNameSpread(addresses, kWindow, kStep));
        const Milliseconds standsFor = kWindow / kStep * LoginThrottle::defaultStep;
        qInfo("%d guesses checked (at most %d), %d refused with 429, in %lld ms standing for %lld s"
              " at the default step; the real password logged in after %lld ms",
              tally.guesses.load(), ceiling, tally.refused.load(), qint64(kWindow.count()),
              qint64(standsFor.count() / 1000), loginMs);
        QVERIFY2(tally.guesses <= ceiling, qPrintable(QString::number(tally.guesses)));
        QCOMPARE(tally.other.load(), 0);
        QVERIFY(throttling);
        QCOMPARE(reply.status, 200L);
        QVERIFY2(loginMs < 1000, qPrintable(QString::number(loginMs)));
        QVERIFY2(m_service.isRunning(), m_service.output().constData());
    }

private:
    static QString passwordOf(const QByteArray &user)
    {
        return QStringLiteral("pw-%1-right").arg(QString::fromLatin1(user));
    }

    ServiceUnderTest m_service;
};

QTEST_GUILESS_MAIN(TestLoginThrottle)
#include "tst_loginthrottle.moc"
