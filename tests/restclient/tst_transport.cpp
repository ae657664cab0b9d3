/*
 * Checks the REST client's transport end to end against a local HTTPS server that follows a script
 * and is trusted through a certificate generated once per run. One CurlReqManager serves the whole
 * test case, while each test function gets a fresh server. A reply is made with get, put or
 * deleteResource, watched through QSignalSpy and run with start. The cases cover every way a
 * transfer ends reporting finished exactly once, the inactivity time-out, abort, batched starts,
 * deletion mid-transfer, the TLS requirements and requests the manager refuses to build.
 */
#include "restclient/ArrayDataReader.h"
#include "restclient/CurlReq.h"
#include "restclient/CurlReqManager.h"
#include "restclient/CurlWrap.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScriptedHttpsServer.h"
#include "tests/support/TestCertificate.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Behaviour = ScriptedHttpsServer::Behaviour;

// Counts what one reply reports.
struct ReplyProbe
{
    // Both spies attach here, so the probe must exist before start or an early emission is missed.
    explicit ReplyProbe(CurlWrap *reply)
        : finished(reply, &CurlWrap::finished)
        , data(reply, &CurlWrap::incommingData)
    {
    }

    // Joins the first argument of every incommingData emission in arrival order, so a body
    // delivered in pieces compares as one array.
    QByteArray body() const
    {
        QByteArray all;
        for (const QList<QVariant> &args : data)
            all += args.at(0).toByteArray();
        return all;
    }

    QSignalSpy finished;
    QSignalSpy data;
};

class TestTransport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_certificate.generate(m_dir.path()), qPrintable(m_certificate.errorText()));
        // The static CA file is set before the manager exists and stays in force for every test
        // except while untrustedCertificateIsRefused swaps it.
        CurlReqManager::setCaFile(m_certificate.certFile());
        m_manager = std::make_unique<CurlReqManager>();
    }

    void init()
    {
        // A new server per test function keeps one function's script and request log out of the
        // next.
        m_server = std::make_unique<ScriptedHttpsServer>();
        QVERIFY(m_server->start(m_certificate.certFile(), m_certificate.keyFile()));
    }

    void cleanup() { m_server.reset(); }

    void cleanupTestCase()
    {
        // The instance is released before the static shutdown, the reverse of the order
        // initTestCase set them up in.
        m_manager.reset();
        CurlReqManager::shutdown();
    }

    void completesOnce_data()
    {
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("expected");

        // Status 0 marks a transfer that ended below HTTP and 599 one ended by the time-out. The
        // "time-out 0" row still expects 599 against a normal reply, so a zero time-out ends the
        // transfer rather than lifting the limit.
        QTest::newRow("success, IP") << int(Behaviour::Reply) << "127.0.0.1" << false << -1 << 200;
        QTest::newRow("success, host name") << int(Behaviour::Reply) << "localhost" << false << 5000 << 200;
        QTest::newRow("refused, IP") << int(Behaviour::Reply) << "127.0.0.1" << true << -1 << 0;
        QTest::newRow("refused, host name") << int(Behaviour::Reply) << "localhost" << true << 5000 << 0;
        QTest::newRow("truncated 200") << int(Behaviour::CloseAfterHeaders) << "127.0.0.1" << false << -1 << 0;
        QTest::newRow("stall times out") << int(Behaviour::Stall) << "127.0.0.1" << false << 300 << 599;
        QTest::newRow("time-out 0") << int(Behaviour::Reply) << "127.0.0.1" << false << 0 << 599;
    }

    // Whatever way a transfer ends, its reply reports finished exactly once.
    void completesOnce()
    {
        QFETCH(int, behaviour);
        QFETCH(QString, host);
        QFETCH(bool, refused);
        QFETCH(int, timeout);
        QFETCH(int, expected);

        ScriptedHttpsServer::Script script;
        script.behaviour = Behaviour(behaviour);
        script.body = "hello";
        m_server->setScript(script);
        // freePort gives a port nothing listens on, so the connection is refused and the server
        // stays unused.
        const quint16 port = refused ? ChildProcess::freePort() : m_server->serverPort();

        CurlReq request(url(host, port), CurlReq::KindForm);
        request.setTimeout(timeout);
        std::unique_ptr<CurlWrap> reply(m_manager->get(request));
        QVERIFY(reply);
        ReplyProbe probe(reply.get());
        m_manager->start(reply.get());

        // This waits only for the first emission; a second one could come later, which the barrier
        // gives time to surface.
        QVERIFY(probe.finished.wait(15000));
        QCOMPARE(reply->status(), expected);
        if (expected == 200)
            QCOMPARE(probe.body(), QByteArray("hello"));
        // A full separate transfer runs first, so a late duplicate finished from this reply would
        // be counted.
        barrier();
        QCOMPARE(probe.finished.count(), 1);
    }

    // A body that arrives in pieces, each well within the time-out, completes
    // although the whole transfer takes longer than the time-out.
    void inactivityTimeoutRestartsWithEveryChunk()
    {
        ScriptedHttpsServer::Script script;
        script.behaviour = Behaviour::DripFeed;
        script.body = QByteArray(100, 'x');
        script.pieces = 10;
        // Ten pieces of ten bytes with 80 ms gaps take at least 720 ms, past the 400 ms limit,
        // while no gap comes near it. The transfer completes only if each arriving piece restarts
        // the time-out.
        script.delayMs = 80;
        m_server->setScript(script);

        CurlReq request(url(QStringLiteral("127.0.0.1"), m_server->serverPort()), CurlReq::KindForm);
        request.setTimeout(400);
        std::unique_ptr<CurlWrap> reply(m_manager->get(request));
        ReplyProbe probe(reply.get());
        m_manager->start(reply.get());

        QVERIFY(probe.finished.wait(15000));
        QCOMPARE(reply->status(), 200);
        QCOMPARE(probe.body(), script.body);
        // More than one data emission shows the body really arrived in several reads.
        QVERIFY(probe.data.count() > 1);
    }

    void abortEndsATransferOnce()
    {
        m_server->setScript({Behaviour::Stall, 200, QByteArray(), 0, 1});
        CurlReq request(url(QStringLiteral("127.0.0.1"), m_server->serverPort()), CurlReq::KindForm);
        std::unique_ptr<CurlWrap> reply(m_manager->get(request));
        ReplyProbe probe(reply.get());
        QSignalSpy received(m_server.get(), &ScriptedHttpsServer::requestReceived);
        m_manager->start(reply.get());
        // Waiting until the server has the request makes the abort hit a running transfer, not one
        // still being set up.
        QVERIFY(received.wait(15000));

        // Repeated aborts, an abort after finish and a time-out restart on a finished reply must
        // all leave one finished emission.
        m_manager->abort(reply.get());
        m_manager->abort(reply.get());
        QVERIFY(probe.finished.wait(15000));
        QCOMPARE(reply->status(), 0);
        m_manager->abort(reply.get());
        m_manager->restartTimeout(reply.get());
        barrier();
        QCOMPARE(probe.finished.count(), 1);
    }

    void oneStartRunsEveryReply()
    {
        // The distinct paths /n0 to /n2 make three separate requests the server can count.
        m_server->setScript({Behaviour::Reply, 201, "ok", 0, 1});
        std::vector<std::unique_ptr<CurlWrap>> replies;
        QList<CurlWrap *> started;
        std::vector<std::unique_ptr<QSignalSpy>> spies;
        for (int i = 0; i < 3; ++i) {
            CurlReq request(url(QStringLiteral("127.0.0.1"), m_server->serverPort(),
                                QStringLiteral("/n%1").arg(i)),
                            CurlReq::KindForm);
            replies.emplace_back(m_manager->get(request));
            started.append(replies.back().get());
            spies.push_back(std::make_unique<QSignalSpy>(replies.back().get(), &CurlWrap::finished));
        }
        m_manager->start(started);
        for (auto &spy : spies)
            QVERIFY(spy->count() == 1 || spy->wait(15000));
        for (auto &reply : replies)
            QCOMPARE(reply->status(), 201);
        QCOMPARE(m_server->requests().size(), 3);
    }

    // Deleting a reply in flight stops its transfer (the client closes the
    // connection) and nothing calls back.
    void deletingARunningReplyIsSafe()
    {
        m_server->setScript({Behaviour::Stall, 200, QByteArray(), 0, 1});
        CurlReq request(url(QStringLiteral("127.0.0.1"), m_server->serverPort()), CurlReq::KindForm);
        CurlWrap *reply = m_manager->get(request);
        QSignalSpy received(m_server.get(), &ScriptedHttpsServer::requestReceived);
        m_manager->start(reply);
        QVERIFY(received.wait(15000));
        // One open connection confirms the stalled transfer is live before the delete.
        QCOMPARE(m_server->openConnectionCount(), 1);
        delete reply;
        // The server seeing the connection close shows the deletion stopped the transfer rather
        // than leaving it running unowned.
        QVERIFY(QTest::qWaitFor([this] { return m_server->openConnectionCount() == 0; }, 15000));
        barrier();
    }

    void onlyHttpsIsSpoken()
    {
        // A plain http URL aimed at the HTTPS port. Status 0 and an empty request log show no
        // request reached the server.
        CurlReq request(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_server->serverPort())),
                        CurlReq::KindForm);
        std::unique_ptr<CurlWrap> reply(m_manager->get(request));
        ReplyProbe probe(reply.get());
        m_manager->start(reply.get());
        QVERIFY(probe.finished.wait(15000));
        QCOMPARE(reply->status(), 0);
        QCOMPARE(m_server->requests().size(), 0);
    }

    void untrustedCertificateIsRefused()
    {
        QTemporaryDir otherDir;
        TestCertificate other;
        QVERIFY(other.generate(otherDir.path()));
        // The test expects the CA file in force at get to govern the transfer: it is restored
        // before start, yet verification must still fail against the other certificate.
        CurlReqManager::setCaFile(other.certFile());
        CurlReq request(url(QStringLiteral("127.0.0.1"), m_server->serverPort()), CurlReq::KindForm);
        std::unique_ptr<CurlWrap> reply(m_manager->get(request));
        CurlReqManager::setCaFile(m_certificate.certFile());
        ReplyProbe probe(reply.get());
        m_manager->start(reply.get());
        QVERIFY(probe.finished.wait(15000));
        QCOMPARE(reply->status(), 0);
        // No recorded request means the transfer stopped before any HTTP was sent.
        QCOMPARE(m_server->requests().size(), 0);
    }

    void putAndDeleteUseTheirMethods()
    {
        m_server->setScript({Behaviour::Reply, 200, QByteArray(), 0, 1});
        CurlReq request(url(QStringLiteral("127.0.0.1"), m_server->serverPort()), CurlReq::KindOctetStream);
        // The expected Content-Length of 3 for "abc" and no chunking show a body of known size is
        // sent with its length.
        std::unique_ptr<CurlWrap> put(m_manager->put(request, std::make_unique<ArrayDataReader>("abc")));
        std::unique_ptr<CurlWrap> del(m_manager->deleteResource(request));
        QSignalSpy putDone(put.get(), &CurlWrap::finished);
        QSignalSpy delDone(del.get(), &CurlWrap::finished);
        m_manager->start({put.get(), del.get()});
        QVERIFY(putDone.count() == 1 || putDone.wait(15000));
        QVERIFY(delDone.count() == 1 || delDone.wait(15000));

        QList<ScriptedHttpsServer::Request> requests = m_server->requests();
        QCOMPARE(requests.size(), 2);
        // Both transfers run together, so their arrival order varies; sorting descending puts
        // "PUT" first because 'P' sorts after 'D'.
        std::sort(requests.begin(), requests.end(),
                  [](const auto &a, const auto &b) { return a.method > b.method; });
        QCOMPARE(requests.at(0).method, QByteArray("PUT"));
        QCOMPARE(requests.at(0).body, QByteArray("abc"));
        QCOMPARE(requests.at(0).headerValues("Content-Length"), QList<QByteArray>{"3"});
        QVERIFY(!requests.at(0).chunked);
        QCOMPARE(requests.at(1).method, QByteArray("DELETE"));
        QVERIFY(requests.at(1).body.isEmpty());
    }

    void invalidDescriptionsMakeNoReply()
    {
        // A default CurlReq carries no URL, and get answers with null instead of a reply.
        QVERIFY(!m_manager->get(CurlReq()));
        CurlReq request(url(QStringLiteral("127.0.0.1"), 1), CurlReq::KindForm);
        // A CR LF in the token would start a new header line; the whole request must be refused,
        // so port 1 is never dialled.
        request.addToken(QStringLiteral("abc\r\nX-Injected: 1"));
        QVERIFY(!m_manager->get(request));
    }

private:
    static QUrl url(const QString &host, quint16 port, const QString &path = QStringLiteral("/"))
    {
        return QUrl(QStringLiteral("https://%1:%2%3").arg(host).arg(port).arg(path));
    }

    // One more complete transfer: whatever the transport still had to do for
    // earlier transfers has been done by the time it ends.
    void barrier()
    {
        // The barrier uses a server of its own, so it adds nothing to m_server's request log.
        ScriptedHttpsServer server;
        QVERIFY(server.start(m_certificate.certFile(), m_certificate.keyFile()));
        std::unique_ptr<CurlWrap> reply(
            m_manager->get(CurlReq(url(QStringLiteral("127.0.0.1"), server.serverPort()), CurlReq::KindForm)));
        QSignalSpy finished(reply.get(), &CurlWrap::finished);
        m_manager->start(reply.get());
        QVERIFY(finished.wait(15000));
        QCOMPARE(reply->status(), 200);
        // Runs events still queued, such as a late signal for an earlier reply, before the caller
        // checks its spies.
        QCoreApplication::processEvents();
    }

    // Members are destroyed in reverse order, so the server and manager go before the certificate
    // files in this directory.
    QTemporaryDir m_dir;
    TestCertificate m_certificate;
    std::unique_ptr<CurlReqManager> m_manager;
    std::unique_ptr<ScriptedHttpsServer> m_server;
};

QTEST_GUILESS_MAIN(TestTransport)
#include "tst_transport.moc"
