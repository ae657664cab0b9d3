#include "DataSession.h"
#include "ServiceUnderTest.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QSemaphore>
#include <QtTest>

#include <thread>
#include <vector>

// A hundred clients at once against the real service, each reading the
// shared data and writing groups with the write admission for a bounded
// time. Only 200, and for writes the documented 409 (unread changes) and
// 503 (another write in progress), may come back; every write the service
// acknowledged must be stored.
class TestConcurrentLoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void concurrentLoginsAreAllServed();
    void hundredClientsReadAndWrite();

private:
    static constexpr int kClients = 100;
    static constexpr int kUsers = 10;
    static constexpr int kLoadMs = 3000;
    static constexpr int kLoginClients = 32;
    static constexpr int kLoginsEach = 8;

    void runClient(int index, const QDeadlineTimer &deadline);
    void unexpected(const QString &what, const KeepAliveClient::Reply &reply);

    ServiceUnderTest m_service;
    QMutex m_mutex;
    QStringList m_written;
    QStringList m_unexpected;
    int m_conflicts = 0;
    int m_busy = 0;
};

void TestConcurrentLoad::initTestCase()
{
    QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    QList<ServiceUnderTest::User> users;
    for (int i = 0; i < kUsers; ++i)
        users.append({QStringLiteral("load%1").arg(i), QStringLiteral("pw%1").arg(i), 0});
    QVERIFY(m_service.prepare(users));
    QVERIFY2(m_service.start(), m_service.output().constData());
}

void TestConcurrentLoad::cleanupTestCase()
{
    curl_global_cleanup();
}

void TestConcurrentLoad::unexpected(const QString &what, const KeepAliveClient::Reply &reply)
{
    QMutexLocker lock(&m_mutex);
    m_unexpected.append(DataSession::describe(what, reply));
}

void TestConcurrentLoad::runClient(int index, const QDeadlineTimer &deadline)
{
    const int user = index % kUsers;
    DataSession session(m_service.port(), m_service.caFile(),
                        QStringLiteral("load%1:pw%1").arg(user).toUtf8());
    const QString opened = session.open();
    if (!opened.isEmpty()) {
        QMutexLocker lock(&m_mutex);
        m_unexpected.append(QStringLiteral("client %1 %2").arg(index).arg(opened));
        return;
    }
    for (int n = 0; !deadline.hasExpired(); ++n) {
        const KeepAliveClient::Reply read = session.send("GET", "AccessData");
        if (read.status != 200)
            unexpected(QStringLiteral("read"), read);
        QStringList written;
        const KeepAliveClient::Reply write =
            session.writeGroups({QStringLiteral("c%1-%2").arg(index).arg(n)}, &written);
        QMutexLocker lock(&m_mutex);
        m_written += written;
        if (write.status == 409) {
            ++m_conflicts;
            lock.unlock();
            // The documented way out: fetch the changes, then write again.
            const KeepAliveClient::Reply changes = session.send("GET", "DiffData");
            if (changes.status != 200)
                unexpected(QStringLiteral("change fetch"), changes);
        } else if (write.status == 503) {
            ++m_busy;
        } else if (write.status != 200) {
            lock.unlock();
            unexpected(QStringLiteral("write"), write);
        }
    }
}

// Logins write the user's login time, one at a time: logins that come all
// at once wait their turn for a bounded time and are all served, none
// refused with 503.
void TestConcurrentLoad::concurrentLoginsAreAllServed()
{
    QSemaphore ready;
    QSemaphore go;
    QStringList refused;
    std::vector<std::thread> clients;
    for (int i = 0; i < kLoginClients; ++i) {
        clients.emplace_back([&, i] {
            KeepAliveClient client(m_service.port(), m_service.caFile());
            const QByteArray basic =
                "Authorization: Basic "
                + QStringLiteral("load%1:pw%1").arg(i % kUsers).toUtf8().toBase64();
            ready.release();
            go.acquire();
            for (int n = 0; n < kLoginsEach; ++n) {
                const KeepAliveClient::Reply login = client.send(
                    "POST", QByteArray(DataSession::kPath) + "Login",
                    {basic, "Content-Type: application/octet-stream"}, "Empty");
                if (login.status != 200) {
                    QMutexLocker lock(&m_mutex);
                    refused << DataSession::describe(QStringLiteral("login %1").arg(i), login);
                }
            }
        });
    }
    ready.acquire(kLoginClients);
    go.release(kLoginClients);
    for (std::thread &client : clients)
        client.join();
    QVERIFY2(refused.isEmpty(), qPrintable(refused.mid(0, 10).join('\n')));
}

void TestConcurrentLoad::hundredClientsReadAndWrite()
{
    const QDeadlineTimer deadline(kLoadMs);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([this, i, deadline] { runClient(i, deadline); });
    for (std::thread &client : clients)
        client.join();

    QVERIFY2(m_service.isRunning(), m_service.output().constData());
    QVERIFY2(m_unexpected.isEmpty(), qPrintable(m_unexpected.mid(0, 20).join('\n')));
    // On a loaded machine the checked writes of a hundred clients may keep
    // refusing each other for the whole run; once the load is over, a fresh
    // session's checked write must get through.
    DataSession last(m_service.port(), m_service.caFile(), QByteArrayLiteral("load0:pw0"));
    QCOMPARE(last.open(), QString());
    QStringList written;
    QCOMPARE(last.writeGroups({QStringLiteral("after-load")}, &written).status, 200L);
    m_written += written;
    QVERIFY(!m_written.isEmpty());
    qInfo("%lld writes stored, %d refused with 409, %d with 503", qint64(m_written.size()),
          m_conflicts, m_busy);

    DataSession reader(m_service.port(), m_service.caFile(), ServiceUnderTest::privateLogin());
    QCOMPARE(reader.open(), QString());
    const QSet<QString> stored = reader.groupNames();
    for (const QString &name : std::as_const(m_written))
        QVERIFY2(stored.contains(name), qPrintable(name));
    QCOMPARE(m_service.stop(), 0);
}

QTEST_GUILESS_MAIN(TestConcurrentLoad)
#include "tst_concurrentload.moc"
