/*
 * Drives the server handler's life cycle through initServerHandler, startHttpServer,
 * stopHttpServer and shutdownServerHandler, checked with real requests from ServerTestEnvironment,
 * where status 0 means nothing answered. Qt runs the slots in declaration order, and cleanup stops
 * and shuts down after each one, so every test starts uninitialised. Size and TLS file keys
 * changed by a test are set back at its end. Other tests cover the rewrite of the request size
 * key, refused starts, port parsing, and how the registered acquire hook admits or refuses checked
 * writes while another session's write is open or a session's view is stale.
 */
#include "server/tracking/DataDiffHandler.h"
#include "server/HelperEventHandlerMap.h"
#include "server/api/MySystemInfo.h"
#include "server/ServerHandler.h"
#include "server/SessionTokens.h"
#include "server/StorageSessions.h"

#include "ServerTestEnvironment.h"
#include "StorageWriteSession.h"

#include <QSemaphore>
#include <QTcpServer>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {
// Access option with id 7, which the acquire hook refuses with -1 (see writeAdmission).
class OptSeven : public StorageAccessOpt::__ro
{
public:
    OptSeven() : __ro(7, "Seven") {}
};
}

class TestServerHandler : public QObject
{
    Q_OBJECT

private:
    ServerTestEnvironment m_server;

    // Sends GET Status with the credentials a:b; the result is 0 when no server replied.
    long statusCode() { return m_server.send("GET", "Status", "a:b").status; }

    static void setIni(int key, const QString &value) { ConfigHandler::instance()->setValue(key, value); }

    // A session that is acquired through the hooks and, when admitted,
    // released at once.
    static int acquire(const StorageAccessOpt &opt, const QString &user, const QString &token,
                       const QString &hints)
    {
        // Calls the registered hook directly, as a request thread would, under this thread's
        // session id and a fixed password; a negative status means refused, and then there is
        // nothing to release.
        const SessionAcquireHook hook = sessionAquireCallback();
        const int status =
            hook.function(hook.data, nullptr, opt, {user, "pw"}, token, hints, sessionIdOfThread());
        if (status >= 0) {
            const SessionReleaseHook release = sessionReleasedCallback();
            release.function(release.data, sessionIdOfThread());
        }
        return status;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.prepare());
        // Made before the tests change the size keys, as the first server
        // start of the process would.
        __RequestMapper::MySystemInfo::instance();
    }

    void cleanup()
    {
        stopHttpServer();
        shutdownServerHandler();
    }

    // Runs first: before any init, a start is refused and nothing listens.
    void startNeedsInit()
    {
        QVERIFY(!serverHandlerInitialised());
        QVERIFY(!startHttpServer());
        QVERIFY(!isListening());
        QCOMPARE(statusCode(), 0L);  // nothing answers
    }

    void stateMachine()
    {
        // Init fills in an empty role map.
        setIni(ConfigHandlerKey::RoleMap, "");
        initServerHandler();
        QVERIFY(serverHandlerInitialised());
        QVERIFY(!ConfigHandler::instance()->value(ConfigHandlerKey::RoleMap).isEmpty());
        const HelperEventHandlerPtr mainHandler = HelperEventHandlerMap::value(0);
        QVERIFY(mainHandler);
        // A second init changes nothing; the handler at index 0 stays the same object.
        initServerHandler();
        QCOMPARE(HelperEventHandlerMap::value(0), mainHandler);

        QVERIFY(startHttpServer());
        QVERIFY(isListening());
        QCOMPARE(listenerPort(), int(m_server.port()));
        QCOMPARE(statusCode(), 200L);
        // A second start fails but leaves the running server serving.
        QVERIFY(!startHttpServer());
        QVERIFY(isListening());
        QCOMPARE(statusCode(), 200L);

        stopHttpServer();
        QVERIFY(!isListening());
        QCOMPARE(statusCode(), 0L);
        // Stopping a stopped server does no harm, and a new start needs no new init.
        stopHttpServer();
        QVERIFY(startHttpServer());
        QCOMPARE(statusCode(), 200L);

        // Shutting down a running server stops it first.
        shutdownServerHandler();
        QVERIFY(!serverHandlerInitialised());
        QVERIFY(!isListening());
        QCOMPARE(statusCode(), 0L);
        // Shutdown also drops the change-tracking handler and the handler at index 0, and start
        // stays refused until the next init.
        QVERIFY(!serverDiffHandler());
        QVERIFY(!HelperEventHandlerMap::value(0));
        QVERIFY(!startHttpServer());

        initServerHandler();
        QVERIFY(serverDiffHandler());
        QVERIFY(startHttpServer());
        QCOMPARE(statusCode(), 200L);
    }

    // Positive values up to 16000 are taken as the old unit and multiplied by 8, so 16000 becomes
    // 128000 and 1 becomes 8. 16001 and values that are empty, zero, negative or not a number are
    // left as they are.
    void maxRequestSizeRewrite_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("after");
        QTest::newRow("old unit") << "16000" << "128000";
        QTest::newRow("small") << "1" << "8";
        QTest::newRow("above the old unit") << "16001" << "16001";
        QTest::newRow("default") << "128000" << "128000";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("zero") << "0" << "0";
        QTest::newRow("negative") << "-5" << "-5";
        QTest::newRow("no number") << "abc" << "abc";
    }

    void maxRequestSizeRewrite()
    {
        QFETCH(QString, stored);
        QFETCH(QString, after);
        setIni(ConfigHandlerKey::maxRequestSize, stored);
        initServerHandler();
        QVERIFY(startHttpServer());
        QCOMPARE(ConfigHandler::instance()->value(ConfigHandlerKey::maxRequestSize), after);
        // Reset to the default so that later tests start with the same limit.
        setIni(ConfigHandlerKey::maxRequestSize, "128000");
    }

    void damagedSizeKeysKeepServing()
    {
        // The damaged values stay in the config, yet the applied limits fall back to 128000 bytes
        // per request and 10000000 per multipart, so a 100000-byte body is still accepted.
        setIni(ConfigHandlerKey::maxRequestSize, "");
        setIni(ConfigHandlerKey::maxMultiPartSize, "-1");
        initServerHandler();
        QVERIFY(startHttpServer());
        const HttpsTest::ClientReply reply =
            m_server.send("POST", "Manage", "a:b", {"Content-Type: application/octet-stream"},
                          QByteArray(100000, 'x'));
        QCOMPARE(reply.status, 200L);
        // The server information tells clients the limits really applied.
        auto &info = __RequestMapper::MySystemInfo::instance();
        QCOMPARE(info.value(SystemInfo::e_MaxReqSize), QString("128000"));
        QCOMPARE(info.value(SystemInfo::e_MaxFileSize), QString("10000000"));
        setIni(ConfigHandlerKey::maxRequestSize, "128000");
        setIni(ConfigHandlerKey::maxMultiPartSize, "10000000");
    }

    void tooLargeRequest()
    {
        setIni(ConfigHandlerKey::maxRequestSize, "2000");  // old unit: 16000 bytes
        initServerHandler();
        QVERIFY(startHttpServer());
        // 2000 × 8 = 16000 bytes: a body of exactly 16000 passes, and one byte more is answered
        // with 413.
        QCOMPARE(m_server.send("POST", "Manage", "a:b", {}, QByteArray(16000, 'x')).status, 200L);
        QCOMPARE(m_server.send("POST", "Manage", "a:b", {}, QByteArray(16001, 'x')).status, 413L);
        setIni(ConfigHandlerKey::maxRequestSize, "128000");
    }

    void refusedStarts_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("value");
        // Each row points one TLS file key at a file that is not there, which must stop the start.
        QTest::newRow("key missing") << int(ConfigHandlerKey::sslKeyFile) << "missing.key";
        QTest::newRow("certificate missing") << int(ConfigHandlerKey::sslCertFile) << "missing.cert";
    }

    void refusedStarts()
    {
        QFETCH(int, key);
        QFETCH(QString, value);
        const QString kept = ConfigHandler::instance()->value(key);
        setIni(key, value);
        initServerHandler();
        QVERIFY(!startHttpServer());
        QVERIFY(!isListening());
        QCOMPARE(statusCode(), 0L);
        // Plain HTTP gets no answer either, so a failed TLS start leaves no unencrypted listener
        // behind.
        HttpsTest::ClientRequest plain;
        plain.plainHttp = true;
        plain.target = "/Quenta/v1/DataStorage/Status";
        QVERIFY(m_server.sendRaw(plain).status == 0L);
        // Restoring the key lets the start succeed without another init, so the files are read
        // when the server starts.
        setIni(key, kept);
        QVERIFY(startHttpServer());
        QCOMPARE(statusCode(), 200L);
    }

    void portTaken()
    {
        QTcpServer blocker;
        // A listener already holding the port makes the start fail; once it closes, the start
        // works without a new init.
        QVERIFY(blocker.listen(QHostAddress::LocalHost, m_server.port()));
        initServerHandler();
        QVERIFY(!startHttpServer());
        QVERIFY(!isListening());
        blocker.close();
        QVERIFY(startHttpServer());
    }

    void listenerPortValue_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("port");
        QTest::newRow("number") << "8080" << 8080;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("no number") << "80a" << 0;
    }

    // listenerPort parses the configured port on each call and needs no init; empty text or text
    // that is not wholly a number gives 0.
    void listenerPortValue()
    {
        QFETCH(QString, stored);
        QFETCH(int, port);
        const QString kept = ConfigHandler::instance()->value(ConfigHandlerKey::port);
        setIni(ConfigHandlerKey::port, stored);
        QCOMPARE(listenerPort(), port);
        setIni(ConfigHandlerKey::port, kept);
    }

    void writeAdmission()
    {
        initServerHandler();
        QVERIFY(startHttpServer());
        DataDiffHandler *tracking = serverDiffHandler();
        const QString a = makeSessionId(true);
        const QString b = makeSessionId(true);
        // Both sessions are known to change tracking, with a 30 s lifetime, before any checked
        // write.
        tracking->resetDiffData("anna", a, 30000);
        tracking->resetDiffData("ben", b, 30000);
        const StorageAccessHelper::OptAuthAndWrite write;

        StorageWriteSession annaWrites;
        // A checked begin admits anna and opens her write transaction, which lasts until finish
        // sends the End record.
        QCOMPARE(annaWrites.begin("anna", a, "CheckDirtnessHint=True"), 0);
        // Anna's write still waits for its End record.
        QCOMPARE(acquire(write, "ben", b, "CheckDirtnessHint=True"), -14);
        // Unchecked writes, reads and deletions pass.
        QCOMPARE(acquire(write, "ben", b, "CheckDirtnessHint=true"), 0);
        // Only the exact value True asks for the check, so "true" and an empty hint string are
        // admitted during anna's transaction.
        QCOMPARE(acquire(write, "ben", b, QString()), 0);
        QCOMPARE(acquire(StorageAccessHelper::OptAuthAndRead(), "ben", b, "CheckDirtnessHint=True"), 0);
        QCOMPARE(acquire(StorageAccessHelper::OptDeleteUserAndAllData(), "ben", b, "CheckDirtnessHint=True"), 0);
        // An option the hook does not know is refused with -1, whatever the hints say.
        QCOMPARE(acquire(OptSeven(), "ben", b, QString()), -1);
        annaWrites.writeGroup("shared");
        annaWrites.finish();
        // Resetting a throwaway session acts as a barrier: it runs after the work queued by anna's
        // End record, so the checks below see her change applied.
        tracking->resetDiffData("barrier", makeSessionId(true), 1000);

        // Ben's view is now stale until he fetches the changes.
        QCOMPARE(acquire(write, "ben", b, "SourceHint=x,CheckDirtnessHint=True"), -4);
        // The checked hint is found after SourceHint in a comma-separated list. Fetching ben's one
        // change clears his stale mark, so his next checked begin is admitted.
        QCOMPARE(tracking->getDiffData("ben", b).size(), 1);
        StorageWriteSession benWrites;
        QCOMPARE(benWrites.begin("ben", b, "CheckDirtnessHint=True"), 0);
        benWrites.finish();
        tracking->resetDiffData("barrier", makeSessionId(true), 1000);
        // An unknown session is refused as stale.
        QCOMPARE(acquire(write, "nobody", makeSessionId(true), "CheckDirtnessHint=True"), -4);
    }

    // The request thread of a checked data write first reads the caller's
    // rights, then writes. The read's release, still queued when the write
    // is admitted, must not give back the write's transaction: from the
    // admission on (the Start record follows once the storage is locked and
    // the login checked) other sessions' checked writes are refused.
    void readThenCheckedWriteHoldsTransactionUntilItsEnd()
    {
        initServerHandler();
        QVERIFY(startHttpServer());
        DataDiffHandler *tracking = serverDiffHandler();
        const QString writerToken = makeSessionId(true);
        const QString otherToken = makeSessionId(false); // never marked by the shared writes
        tracking->resetDiffData("anna", writerToken, 60000);
        tracking->resetDiffData("ben", otherToken, 60000);
        const StorageAccessHelper::OptAuthAndWrite write;

        // Many rounds are needed because the race depends on how the queue happens to be timed.
        constexpr int kRounds = 300;
        // Per-round handshake: the request thread releases admitted after anna's checked acquire,
        // then waits on checked until the main thread has tried ben's write.
        QSemaphore admitted;
        QSemaphore checked;
        // Set on a failure, so the request thread stops after its current round.
        std::atomic_bool stop{false};
        // Written by the request thread before admitted.release and read by the main thread after
        // admitted.acquire, which orders the two.
        int readStatus = 0;
        int writeStatus = 0;
        std::unique_ptr<QThread> requestThread(QThread::create([&] {
            for (int round = 0; round < kRounds && !stop.load(); ++round) {
                // Work queued ahead of the read's release.
                for (int i = 0; i < 32; ++i)
                    tracking->resetDiffDataExpiration("anna", writerToken);
                StorageAccessHelper reader;
                readStatus = reader.sessionAcquire(StorageAccessHelper::OptAuthAndRead(), {"anna", "pw"},
                                                   writerToken, QString(), nullptr, nullptr);
                reader.sessionRelease(sessionIdOfThread());
                StorageWriteSession annaWrites;
                writeStatus = annaWrites.acquire("anna", writerToken, "CheckDirtnessHint=True");
                admitted.release();
                checked.acquire();
                annaWrites.sendStart();
                annaWrites.writeGroup("shared");
                annaWrites.finish();
            }
        }));
        requestThread->start();

        int failedRound = -1;
        int benStatus = 0;
        for (int round = 0; round < kRounds && failedRound < 0; ++round) {
            admitted.acquire();
            // Everything queued so far, the read's release among it, is applied.
            tracking->resetDiffData("barrier", makeSessionId(true), 1000);
            benStatus = acquire(write, "ben", otherToken, "CheckDirtnessHint=True");
            // Anna's read and write must both succeed, and ben must get -14 because anna's
            // transaction is still open.
            if (readStatus != 0 || writeStatus != 0 || benStatus != -14) {
                failedRound = round;
                stop.store(true);
            }
            // Released even on a failure, so the request thread can finish its round and then see
            // stop.
            checked.release();
        }
        requestThread->wait();
        QVERIFY2(failedRound < 0, qPrintable(QStringLiteral("round %1: anna %2, ben %3")
                                                 .arg(failedRound).arg(writeStatus).arg(benStatus)));
        // Anna's last End record gives the transaction back.
        tracking->resetDiffData("barrier", makeSessionId(true), 1000);
        QCOMPARE(acquire(write, "ben", otherToken, "CheckDirtnessHint=True"), 0);
    }

    void hooksStayButNothingRecreatedAfterShutdown()
    {
        initServerHandler();
        shutdownServerHandler();
        // Shutdown leaves both hooks registered, pointing at the __ServerHandler entry points.
        QVERIFY(sessionAquireCallback().function == &__ServerHandler::sessionAquireCallback);
        QVERIFY(sessionReleasedCallback().function == &__ServerHandler::sessionReleasedCallback);
        // Without change tracking a checked write of an unknown session is
        // admitted: nothing was consulted, nothing re-created.
        QCOMPARE(acquire(StorageAccessHelper::OptAuthAndWrite(), "nobody", makeSessionId(true),
                         "CheckDirtnessHint=True"),
                 0);
        // The admitted acquire must not have brought change tracking back.
        QVERIFY(!serverDiffHandler());
    }
};

QTEST_GUILESS_MAIN(TestServerHandler)
#include "tst_serverhandler.moc"
