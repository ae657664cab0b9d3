#include "ServiceUnderTest.h"

#include "model/DataSetXml.h"
#include "tests/support/HttpsTestClient.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

// The lifetime of a login's session in real time, against the real service:
// a token lives 30 s after its last use until the client resets its buffer.
// The test waits half a minute by nature; it runs as a CTest entry of its
// own, started first.
class TestSessionLifetime : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void tokenLivesThirtySecondsAfterItsLastUse();

private:
    QString login(const QByteArray &userAndPassword) const;
    long read(const QByteArray &userAndPassword, const QString &token) const;
    static void waitUntil(const QElapsedTimer &since, qint64 milliseconds);

    ServiceUnderTest m_service;
    std::unique_ptr<HttpsTest::Client> m_client;
};

void TestSessionLifetime::initTestCase()
{
    QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    QVERIFY(m_service.prepare({{QStringLiteral("keeper"), QStringLiteral("pw1"), 1},
                               {QStringLiteral("idler"), QStringLiteral("pw2"), 1}}));
    QVERIFY2(m_service.start(), m_service.output().constData());
    m_client = std::make_unique<HttpsTest::Client>(QString::fromLocal8Bit(m_service.caFile()));
}

void TestSessionLifetime::cleanupTestCase()
{
    QCOMPARE(m_service.stop(), 0);
    curl_global_cleanup();
}

QString TestSessionLifetime::login(const QByteArray &userAndPassword) const
{
    HttpsTest::ClientRequest request;
    request.method = "POST";
    request.target = "/Quenta/v1/DataStorage/Login";
    request.headers = {"Authorization: Basic " + userAndPassword.toBase64(),
                       "Content-Type: application/octet-stream"};
    request.body = "Empty";
    const HttpsTest::ClientReply reply = m_client->send(m_service.port(), request);
    DataSetItemList items;
    if (reply.status != 200 || dataObjXMLtoDataObjList(reply.body, items) != 0 || items.size() != 1)
        return QString();
    return items.first().data->value(UserData::e_extension1);
}

// A read of the shared data: a use of the session.
long TestSessionLifetime::read(const QByteArray &userAndPassword, const QString &token) const
{
    HttpsTest::ClientRequest request;
    request.target = "/Quenta/v1/DataStorage/AccessData";
    request.headers = {"Authorization: Basic " + userAndPassword.toBase64(),
                       "token: " + token.toLatin1()};
    return m_client->send(m_service.port(), request).status;
}

void TestSessionLifetime::waitUntil(const QElapsedTimer &since, qint64 milliseconds)
{
    const qint64 remaining = milliseconds - since.elapsed();
    if (remaining > 0)
        QTest::qWait(int(remaining));
}

// No buffer reset anywhere: both sessions keep the lifetime of their login.
void TestSessionLifetime::tokenLivesThirtySecondsAfterItsLastUse()
{
    // Timed from before the request: the buffer is at most this old.
    QElapsedTimer keeperAge;
    keeperAge.start();
    const QString keeper = login("keeper:pw1");
    QVERIFY(!keeper.isEmpty());
    const QString idler = login("idler:pw2");
    QVERIFY(!idler.isEmpty());
    // Timed from the reply: the buffer is at least this old.
    QElapsedTimer idlerAge;
    idlerAge.start();
    QVERIFY(keeperAge.elapsed() < 20000);

    waitUntil(keeperAge, 29000);
    QCOMPARE(read("keeper:pw1", keeper), 200L);

    waitUntil(idlerAge, 31000);
    QCOMPARE(read("idler:pw2", idler), 401L);
    // The use at 29 s gave the keeper's session another 30 s.
    QCOMPARE(read("keeper:pw1", keeper), 200L);
}

QTEST_GUILESS_MAIN(TestSessionLifetime)
#include "tst_sessionlifetime.moc"
