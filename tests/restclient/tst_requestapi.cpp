/*
 * Runs the REST request layer end to end against a local HTTPS server that uses a generated
 * certificate. Each test builds a request with makeRequest, hooks a Recorder to its callbacks,
 * sends it through the RESTfulAPI singleton, and then checks both what the server received and
 * what the callbacks reported. initTestCase makes the curl manager trust the test certificate and
 * registers the gzip handler once. init gives every test a fresh server scripted to answer 200
 * with "answer". Tests that expect silence call barrier, which sends one more request and waits
 * for it, before checking that nothing was reported.
 */
#include "common/Gzip.h"
#include "restclient/CurlReqManager.h"
#include "restclient/CurlWrap.h"
#include "restclient/GzipCompressor.h"
#include "restclient/MultipartDataReader.h"
#include "restclient/RESTfulAPI.h"
#include "restclient/RESTfulObjPriv.h"
#include "restclient/RESTfulTracker.h"
#include "tests/support/ScriptedHttpsServer.h"
#include "tests/support/TestCertificate.h"
#include "tests/restclient/TestFiles.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

using Behaviour = ScriptedHttpsServer::Behaviour;
using Script = ScriptedHttpsServer::Script;

namespace {
// Collects what a request reports through its callbacks.
struct Recorder
{
    // One entry per finished callback, so a request that reports twice shows two statuses.
    QList<int> statuses;
    // Filled in pairs with totals by onProgress, so index i of both lists comes from the same
    // callback.
    QList<qint64> progress;
    QList<qint64> totals;
    // Chunks are appended in arrival order, so this holds the whole response body.
    QByteArray data;

    // Overwrites the three callback slots with static trampolines that get this Recorder as
    // context. The Recorder must therefore stay alive as long as the request can still call back.
    void attach(RESTfulRequest &request)
    {
        request.finished = {&Recorder::onFinished, this};
        request.uploadProgress = {&Recorder::onProgress, this};
        request.receivedData = {&Recorder::onData, this};
    }
    // Runs the event loop for up to 15 s until the first status arrives and returns false on
    // time-out. It does not wait for any later statuses.
    bool waitFinished() { return QTest::qWaitFor([this] { return !statuses.isEmpty(); }, 15000); }

    static void onFinished(void *context, const RESTfulParam *, int status)
    {
        static_cast<Recorder *>(context)->statuses.append(status);
    }
    // The callback passes total before progress, and both are stored under that order.
    static void onProgress(void *context, const RESTfulParam *, qint64 total, qint64 progress)
    {
        static_cast<Recorder *>(context)->totals.append(total);
        static_cast<Recorder *>(context)->progress.append(progress);
    }
    static void onData(void *context, const RESTfulParam *, const QByteArray *chunk)
    {
        static_cast<Recorder *>(context)->data += *chunk;
    }
};

// Refuses every request of one command code.
class RefuseCode : public RESTfulCmdValidator::RESTfulValidatorDelegate
{
public:
    // Used by validatorsDropRequests. accepts limits the delegate to one command code, and
    // validate then always answers with the message "refused" and false.
    explicit RefuseCode(int code)
        : m_code(code)
    {
    }
    bool accepts(const RESTfulRequest &request) const override { return request.commandCode == m_code; }
    ValidateResult validate(const RESTfulRequest &) override { return {QStringLiteral("refused"), false}; }

private:
    int m_code;
};

// A scripted server on a thread of its own, so that the main thread can wait
// for the transport without serving the connection itself.
class ThreadedServer
{
public:
    // The thread is started before the server is moved onto it. The blocking queued call runs the
    // setup on that thread and returns only once it is done, so m_started and m_port are set when
    // the constructor returns, and capturing the arguments by reference stays valid.
    ThreadedServer(const TestCertificate &certificate, const Script &script)
    {
        m_thread.start();
        m_server = new ScriptedHttpsServer;
        m_server->moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            m_server,
            [&] {
                m_server->setScript(script);
                m_started = m_server->start(certificate.certFile(), certificate.keyFile());
                m_port = m_server->serverPort();
            },
            Qt::BlockingQueuedConnection);
    }
    // The server is deleted on its own thread, where its sockets live, before that thread is
    // stopped and joined.
    ~ThreadedServer()
    {
        QMetaObject::invokeMethod(m_server, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    bool isStarted() const { return m_started; }
    quint16 port() const { return m_port; }

private:
    QThread m_thread;
    ScriptedHttpsServer *m_server = nullptr;
    bool m_started = false;
    quint16 m_port = 0;
};
}

class TestRequestApi : public QObject
{
    Q_OBJECT

private slots:
    // The gzip handler is static so that it outlives this function, because it is registered by
    // address for the whole run. The CA file lets the client accept the self-signed test
    // certificate.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_certificate.generate(m_dir.path()), qPrintable(m_certificate.errorText()));
        CurlReqManager::setCaFile(m_certificate.certFile());
        static GzipCompressor gzip;
        RESTfulData::registerEncodingHandler(&gzip);
        m_api = RESTfulAPI::instance();
    }

    // Each test gets a new server on a new port. The default script replies 200 with the body
    // "answer", which wireHeaders expects.
    void init()
    {
        m_server = std::make_unique<ScriptedHttpsServer>();
        QVERIFY(m_server->start(m_certificate.certFile(), m_certificate.keyFile()));
        m_server->setScript({Behaviour::Reply, 200, "answer", 0, 1});
    }

    // Destroying the server here means requests() in the next test holds only that test's
    // requests.
    void cleanup() { m_server.reset(); }

    void cleanupTestCase() { CurlReqManager::shutdown(); }

    // method indexes the methods table in wireHeaders (0 PUT, 1 GET, 2 POST, 3 DELETE). lines
    // lists every header expected after Host, in order. sentBody is the body the server must
    // receive.
    void wireHeaders_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("method");
        QTest::addColumn<int>("contentKind");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QList<QByteArray>>("lines");
        QTest::addColumn<QByteArray>("sentBody");

        const QByteArray form = "Content-Type: application/x-www-form-urlencoded; charset=UTF-8";
        // Built from makeRequest's user "user" and password "pa:ss", joined with one more colon,
        // so the password's own colon is kept in the credentials.
        const QByteArray basic = "Authorization: Basic " + QByteArray("user:pa:ss").toBase64();
        // encoding 1 adds Accept-Encoding: gzip as the last header. A GET with an empty body sends
        // no Content-Length.
        QTest::newRow("form GET, token, gzip accepted")
            << 186 << 1 << 1 << 1 << "pub_{t}" << QByteArray()
            << QList<QByteArray>{"Connection: close", form, "token: pub_{t}", basic, "Accept-Encoding: gzip"}
            << QByteArray();
        QTest::newRow("octet-stream POST")
            << 184 << 2 << 3 << 0 << "tok" << QByteArray("hello")
            << QList<QByteArray>{"Connection: close", "Content-Type: application/octet-stream", "token: tok",
                                 basic, "Content-Length: 5"}
            << QByteArray("hello");
        // An empty token produces no token header, and the GET drops the given body entirely.
        QTest::newRow("xml GET without token sends no body")
            << 185 << 1 << 4 << 0 << "" << QByteArray("ignored")
            << QList<QByteArray>{"Connection: close", "Content-Type: application/xml", basic} << QByteArray();
        QTest::newRow("json PUT")
            << 140 << 0 << 0 << 0 << "tok" << QByteArray("{}")
            << QList<QByteArray>{"Connection: close", "Content-Type: application/json", "token: tok", basic,
                                 "Content-Length: 2"}
            << QByteArray("{}");
        // The explicit length of 20 keeps the NUL and the tail in the body. Only the text before
        // the NUL shows up, in the description header, and this GET sends no body. The password
        // goes into an auth header in place of a token header.
        QTest::newRow("token request: password after the first colon")
            << 129 << 1 << 1 << 0 << "tok" << QByteArray("description=abc\0tail", 20)
            << QList<QByteArray>{"Connection: close", "Content-Type: application/json", "auth: pa:ss",
                                 "description: description=abc", basic}
            << QByteArray();
        QTest::newRow("token revocation")
            << 130 << 2 << 1 << 0 << "tok" << QByteArray("token=x")
            << QList<QByteArray>{"Connection: close", form, "auth: pa:ss", basic, "Content-Length: 7"}
            << QByteArray("token=x");
        QTest::newRow("DELETE") << 150 << 3 << 1 << 0 << "tok" << QByteArray()
                                << QList<QByteArray>{"Connection: close", form, "token: tok", basic}
                                << QByteArray();
    }

    // The exact header lines on the wire, after the request line and Host.
    void wireHeaders()
    {
        QFETCH(int, code);
        QFETCH(int, method);
        QFETCH(int, contentKind);
        QFETCH(int, encoding);
        QFETCH(QString, token);
        QFETCH(QByteArray, body);
        QFETCH(QList<QByteArray>, lines);
        QFETCH(QByteArray, sentBody);

        RESTfulRequest request = makeRequest(code, quint8(method));
        request.contentKind = contentKind;
        request.encoding = encoding;
        request.token = token;
        request.content.body = body;
        Recorder recorder;
        recorder.attach(request);
        // A return of 0 only means the request was accepted for sending; the result arrives later
        // through the recorder.
        QCOMPARE(m_api->sendSingleRequest(request, nullptr), 0);
        QVERIFY(recorder.waitFinished());
        QCOMPARE(recorder.statuses, QList<int>{200});
        QCOMPARE(recorder.data, QByteArray("answer"));

        QCOMPARE(m_server->requests().size(), 1);
        const ScriptedHttpsServer::Request sent = m_server->requests().first();
        static const char *const methods[] = {"PUT", "GET", "POST", "DELETE"};
        QCOMPARE(sent.method, QByteArray(methods[method]));
        QCOMPARE(sent.target, QByteArray("/path?q=1"));
        // Host must come first, followed by exactly the expected lines in that order. An extra,
        // missing or reordered header fails the test.
        QCOMPARE(sent.headerLines, QList<QByteArray>{"Host: " + hostPort()} + lines);
        QCOMPARE(sent.body, sentBody);
    }

    // A streamed POST body goes out with exactly one Content-Length and no
    // chunked framing; upload progress follows the 1024-byte reads.
    void postFraming()
    {
        RESTfulRequest request = makeRequest(186, RESTfulOpt::MethodPost);
        request.contentKind = RESTfulOpt::ContentOctetStream;
        request.content.body = QByteArray(3000, 'p');
        Recorder recorder;
        recorder.attach(request);
        QCOMPARE(m_api->sendSingleRequest(request, nullptr), 0);
        QVERIFY(recorder.waitFinished());

        const ScriptedHttpsServer::Request sent = m_server->requests().value(0);
        QCOMPARE(sent.headerValues("Content-Length"), QList<QByteArray>{"3000"});
        QVERIFY(!sent.chunked);
        QVERIFY(sent.header("Transfer-Encoding").isEmpty());
        QVERIFY(sent.header("Expect").isEmpty());
        QCOMPARE(sent.body, request.content.body);
        // libcurl stops reading once the announced size is out.
        QCOMPARE(recorder.progress, (QList<qint64>{0, 1024, 2048, 3000}));
        // Four callbacks: 0 before any read, then after reads of 1024, 1024 and the remaining 952
        // bytes. Each one reports the full 3000 as total.
        QCOMPARE(recorder.totals, QList<qint64>(4, 3000));
    }

    void gzipRequestBody()
    {
        RESTfulRequest request = makeRequest(186, RESTfulOpt::MethodPost);
        request.contentKind = RESTfulOpt::ContentOctetStream;
        request.encoding = RESTfulData::EncodingGzip;
        // Repeating the text 40 times makes the body compressible, so the size check below can
        // require that the body shrank.
        request.content.body = QByteArray("<PyloVKT_DB Version=\"1.1\"/>").repeated(40);
        Recorder recorder;
        recorder.attach(request);
        QCOMPARE(m_api->sendSingleRequest(request, nullptr), 0);
        QVERIFY(recorder.waitFinished());

        const ScriptedHttpsServer::Request sent = m_server->requests().value(0);
        QCOMPARE(sent.header("Content-Encoding"), QByteArray("gzip"));
        QCOMPARE(sent.header("Accept-Encoding"), QByteArray("gzip"));
        // Content-Length announces the compressed size, not the 1120-byte original.
        QCOMPARE(sent.headerValues("Content-Length"), QList<QByteArray>{QByteArray::number(sent.body.size())});
        QVERIFY(sent.body.size() < request.content.body.size());
        QByteArray unpacked;
        QVERIFY(gzipDecompress(sent.body, unpacked));
        QCOMPARE(unpacked, request.content.body);
        // Accept-Encoding must come immediately before Content-Encoding in the header order.
        const qsizetype contentEncoding = sent.headerLines.indexOf("Content-Encoding: gzip");
        QCOMPARE(sent.headerLines.indexOf("Accept-Encoding: gzip"), contentEncoding - 1);
    }

    void multipartOnTheWire()
    {
        RESTfulRequest request = makeRequest(RESTfulOpt::OptPostModeratorConfig, RESTfulOpt::MethodPost);
        request.contentKind = RESTfulOpt::ContentMultipart;
        request.content.body = "abc";
        Recorder recorder;
        recorder.attach(request);
        QCOMPARE(m_api->sendSingleRequest(request, nullptr), 0);
        QVERIFY(recorder.waitFinished());

        const ScriptedHttpsServer::Request sent = m_server->requests().value(0);
        const QByteArray prefix = "multipart/form-data; boundary=";
        const QByteArray contentType = sent.header("Content-Type");
        QVERIFY(contentType.startsWith(prefix));
        const QByteArray boundary = contentType.mid(prefix.size());
        // The boundary is random, but it always has the same form: 16 dashes and then 16 letters
        // or digits, 32 characters in all.
        QVERIFY(QRegularExpression(QStringLiteral("\\A-{16}[A-Za-z0-9]{16}\\z")).match(QString::fromLatin1(boundary)).hasMatch());
        QCOMPARE(sent.body, MultipartDataReader::partHeader(boundary, "config", "config_data") + "abc"
                                + MultipartDataReader::closingDelimiter(boundary));
        // The boundary's length is fixed, so the whole body is always 194 bytes even though the
        // boundary itself changes from run to run.
        QCOMPARE(sent.body.size(), 194);
        QCOMPARE(sent.headerValues("Content-Length"), QList<QByteArray>{"194"});
    }

    void slideshowWithFiles()
    {
        const QString first = writeFile(QStringLiteral("one.png"), QByteArray(1500, '1'));
        const QString second = writeFile(QStringLiteral("two.png"), "2");
        RESTfulRequest request = makeRequest(RESTfulOpt::OptPostSlideshowConfig, RESTfulOpt::MethodPost);
        request.contentKind = RESTfulOpt::ContentMultipart;
        request.content.body = "{\"x\":1}";
        request.content.files = {QFileInfo(first), QFileInfo(second)};
        Recorder recorder;
        recorder.attach(request);
        QCOMPARE(m_api->sendSingleRequest(request, nullptr), 0);
        QVERIFY(recorder.waitFinished());

        const ScriptedHttpsServer::Request sent = m_server->requests().value(0);
        const QByteArray boundary = sent.header("Content-Type").split('=').last();
        // The JSON part comes first under slide_show_config. Each file follows as a filedata part,
        // in list order, named after its file and carrying its raw bytes, and the closing
        // delimiter ends the body.
        QCOMPARE(sent.body,
                 MultipartDataReader::partHeader(boundary, "slide_show_config", "slide_show_config_data")
                     + "{\"x\":1}" + MultipartDataReader::partHeader(boundary, "filedata", "one.png")
                     + QByteArray(1500, '1') + MultipartDataReader::partHeader(boundary, "filedata", "two.png")
                     + "2" + MultipartDataReader::closingDelimiter(boundary));
    }

    // Method 7 lies outside the four known methods. The other rows use a valid method with a file
    // that cannot be read, or a file attached to command 150.
    void unsendableRequestsFail_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("method");
        QTest::addColumn<bool>("missingFile");
        QTest::newRow("unreadable file") << int(RESTfulOpt::OptPostReportServerSetupFile) << 2 << true;
        QTest::newRow("files for another command") << 150 << 2 << false;
        QTest::newRow("unknown method") << 186 << 7 << false;
    }

    void unsendableRequestsFail()
    {
        QFETCH(int, code);
        QFETCH(int, method);
        QFETCH(bool, missingFile);
        RESTfulRequest request = makeRequest(code, quint8(method));
        request.contentKind = RESTfulOpt::ContentMultipart;
        request.content.files = {QFileInfo(missingFile ? m_dir.filePath("missing") : writeFile("f.bin", "f"))};
        // The unknown-method row clears the files, so only the method can make this request
        // unsendable.
        if (method == 7)
            request.content.files.clear();
        Recorder recorder;
        recorder.attach(request);
        RESTfulTracker tracker;
        // A valid GET goes first in the batch. The whole batch must still be refused with -1, and
        // nothing may be tracked.
        QCOMPARE(m_api->sendRequest({makeRequest(186, RESTfulOpt::MethodGet), request}, &tracker), -1);
        QCOMPARE(tracker.count(), 0);
        QVERIFY(recorder.progress.isEmpty());
        barrier();
        QVERIFY(recorder.statuses.isEmpty());
        // The single request the server received is the barrier's own, so the valid first request
        // of the batch was never sent either.
        QCOMPARE(m_server->requests().size(), 1);
    }

    void validatorsDropRequests()
    {
        RefuseCode refuse186(186);
        m_api->addDelegate(&refuse186);
        // The delegate is added twice, yet one removeDelegate below is enough for checkPoint to
        // pass again. Removing it also happens before the local goes out of scope.
        m_api->addDelegate(&refuse186);
        RESTfulRequest request = makeRequest(186, RESTfulOpt::MethodGet);
        Recorder recorder;
        recorder.attach(request);
        QVERIFY(!m_api->checkPoint(request));
        QVERIFY(m_api->checkPoint(makeRequest(187, RESTfulOpt::MethodGet)));
        // A refused request still returns 0 from sendSingleRequest. It never reaches the server
        // and never reports a status.
        QCOMPARE(m_api->sendSingleRequest(request, nullptr), 0);
        m_api->removeDelegate(&refuse186);
        QVERIFY(m_api->checkPoint(request));
        barrier();
        QVERIFY(recorder.statuses.isEmpty());
        QCOMPARE(m_server->requests().size(), 1);
    }

    // timeout is in milliseconds. The 404 status in the script is used only by the Reply row. A
    // stall past its time-out reports 599, a cancel reports 499 even with a 60 s time-out pending,
    // and a connection closed after the headers reports 0.
    void statuses_data()
    {
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<int>("expected");
        QTest::newRow("404") << int(Behaviour::Reply) << -1 << false << 404;
        QTest::newRow("time-out") << int(Behaviour::Stall) << 300 << false << 599;
        QTest::newRow("cancelled") << int(Behaviour::Stall) << -1 << true << 499;
        QTest::newRow("cancelled before its time-out") << int(Behaviour::Stall) << 60000 << true << 499;
        QTest::newRow("truncated 200") << int(Behaviour::CloseAfterHeaders) << -1 << false << 0;
    }

    void statuses()
    {
        QFETCH(int, behaviour);
        QFETCH(int, timeout);
        QFETCH(bool, cancel);
        QFETCH(int, expected);
        m_server->setScript({Behaviour(behaviour), 404, "x", 0, 1});
        RESTfulTracker tracker;
        RESTfulRequest request = makeRequest(186, RESTfulOpt::MethodGet);
        request.timeout = timeout;
        Recorder recorder;
        recorder.attach(request);
        QSignalSpy received(m_server.get(), &ScriptedHttpsServer::requestReceived);
        QCOMPARE(m_api->sendSingleRequest(request, &tracker), 0);
        QVERIFY(tracker.exists(186, 2));
        QSignalSpy gone(tracker.find(186, -1), &QObject::destroyed);
        if (cancel) {
            // For cancel rows, the test waits until the server has the request, so the cancel hits
            // a transfer that is already running.
            QVERIFY(received.wait(15000));
            QVERIFY(tracker.cancel(186, 0));
        }
        QVERIFY(recorder.waitFinished());
        QCOMPARE(recorder.statuses, QList<int>{expected});
        // The count check covers an object that was destroyed before the spy's wait began.
        QVERIFY(gone.count() == 1 || gone.wait(15000));
        QCOMPARE(tracker.count(), 0);
    }

    // However often a running request is cancelled, it reports 499 once.
    void cancelReportsOnce()
    {
        RESTfulTracker tracker;
        Recorder recorder;
        RESTfulObjPriv *object = startStalled(tracker, recorder);
        QVERIFY(object);
        QSignalSpy gone(object, &QObject::destroyed);
        QVERIFY(tracker.cancel(186, 0));
        // The object is still alive here because the first cancel only starts its teardown. The
        // test waits for destroyed below.
        object->cancel();
        tracker.cancelAll();
        QVERIFY(gone.wait(15000));
        // barrier uses the server's current script, so the stalling script is replaced first;
        // otherwise the barrier request would hang too.
        m_server->setScript({Behaviour::Reply, 200, "x", 0, 1});
        barrier();
        QCOMPARE(recorder.statuses, QList<int>{499});
    }

    // A cancel that reaches a transfer which has already ended keeps a 200
    // and turns any other status into 499.
    void cancelAfterTheEnd_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("expected");
        QTest::newRow("200 stays") << 200 << 200;
        QTest::newRow("404 becomes 499") << 404 << 499;
    }

    // Uses a ThreadedServer because the main thread blocks on the semaphore without running its
    // event loop. That guarantees the transfer has ended before object->cancel() is called.
    void cancelAfterTheEnd()
    {
        QFETCH(int, status);
        QFETCH(int, expected);
        ThreadedServer server(m_certificate, {Behaviour::Reply, status, "x", 0, 1});
        QVERIFY(server.isStarted());

        RESTfulRequest request = makeRequest(186, RESTfulOpt::MethodGet);
        request.url = QStringLiteral("https://127.0.0.1:%1/").arg(server.port());
        Recorder recorder;
        recorder.attach(request);
        CurlReqManager *manager = m_api->manager();
        CurlWrap *reply = manager->get(CurlReq(QUrl(request.url), CurlReq::KindForm));
        QSemaphore ended;
        // The direct connection releases the semaphore on the thread that emits finished, with no
        // need for the blocked main thread.
        QObject::connect(reply, &CurlWrap::finished, reply, [&ended] { ended.release(); }, Qt::DirectConnection);
        RESTfulObjPriv *object = getAutoDeleteObj(request, manager, reply);
        manager->start(reply);
        QVERIFY(ended.tryAcquire(1, 15000));
        object->cancel();
        QVERIFY(recorder.waitFinished());
        QCOMPARE(recorder.statuses, QList<int>{expected});
    }

    void abortReportsNothing()
    {
        RESTfulTracker tracker;
        Recorder recorder;
        RESTfulObjPriv *object = startStalled(tracker, recorder);
        QVERIFY(object);
        QSignalSpy destroyed(object, &QObject::destroyed);
        // Aborting twice and then restarting the time-out must neither revive the request nor
        // produce a callback. The object must still be destroyed.
        object->abort();
        object->abort();
        object->restartTimeout();
        QVERIFY(destroyed.wait(15000));
        QCOMPARE(tracker.count(), 0);
        QVERIFY(recorder.statuses.isEmpty());
    }

    void trackerFindsAndRestarts()
    {
        m_server->setScript({Behaviour::Stall, 200, QByteArray(), 0, 1});
        RESTfulTracker tracker;
        RESTfulRequest first = makeRequest(187, RESTfulOpt::MethodGet);
        // The two requests differ in accessKind (1 here, 0 from makeRequest for the GET), and the
        // lookups below depend on that second argument.
        first.accessKind = 1;
        first.timeout = 60000;
        RESTfulRequest second = makeRequest(188, RESTfulOpt::MethodGet);
        QCOMPARE(m_api->sendRequest({first, second}, &tracker), 0);
        QCOMPARE(tracker.count(), 2);
        QVERIFY(tracker.exists(187, 0));
        QVERIFY(!tracker.exists(189, 1));
        // exists(187, 0) holds while find(187, 0) returns null and find(187, 1) does not, so the
        // two lookups match their second argument differently. -1 matches the request here.
        QCOMPARE(tracker.find(187, 0), nullptr);
        QVERIFY(tracker.find(187, 1));
        QVERIFY(tracker.restartTimeout(187, -1));
        QVERIFY(!tracker.restartTimeout(187, 2));
        QVERIFY(!tracker.isFinished(187, 1));
        QVERIFY(!tracker.isFinished(189, 1));
        QVERIFY(!tracker.cancel(187, 0));
        QSignalSpy firstGone(tracker.find(187, -1), &QObject::destroyed);
        QSignalSpy secondGone(tracker.find(188, -1), &QObject::destroyed);
        tracker.cancelAll();
        QVERIFY(firstGone.count() == 1 || firstGone.wait(15000));
        QVERIFY(secondGone.count() == 1 || secondGone.wait(15000));
        QCOMPARE(tracker.count(), 0);
    }

    // Deleting a tracker aborts what it still tracks: no callback afterwards,
    // and the request objects still go away.
    void trackerAbortsOnDestruction()
    {
        m_server->setScript({Behaviour::Stall, 200, QByteArray(), 0, 1});
        auto tracker = std::make_unique<RESTfulTracker>();
        Recorder recorder;
        RESTfulRequest first = makeRequest(186, RESTfulOpt::MethodGet);
        RESTfulRequest second = makeRequest(187, RESTfulOpt::MethodGet);
        recorder.attach(first);
        recorder.attach(second);
        QSignalSpy received(m_server.get(), &ScriptedHttpsServer::requestReceived);
        QCOMPARE(m_api->sendRequest({first, second}, tracker.get()), 0);
        // Loops until both requests have reached the server, or until a 15 s wait passes with no
        // new request.
        while (received.count() < 2 && received.wait(15000)) {
        }
        QCOMPARE(received.count(), 2);
        // The objects are looked up before the reset, because the tracker cannot be asked once it
        // has been destroyed.
        QSignalSpy firstGone(tracker->find(186, -1), &QObject::destroyed);
        QSignalSpy secondGone(tracker->find(187, -1), &QObject::destroyed);
        tracker.reset();
        QVERIFY(firstGone.count() == 1 || firstGone.wait(15000));
        QVERIFY(secondGone.count() == 1 || secondGone.wait(15000));
        QVERIFY(recorder.statuses.isEmpty());
    }

    void observerSeesEveryStage()
    {
        QList<int> kinds;
        // A captureless lambda can serve as the plain function pointer. kinds is passed as the
        // context and receives each event kind in order.
        m_api->setInvokeCallback({[](void *context, const RESTfulEvent &event) {
                                      static_cast<QList<int> *>(context)->append(event.kind);
                                  },
                                  &kinds});
        RESTfulRequest request = makeRequest(186, RESTfulOpt::MethodPost);
        request.content.body = "body";
        Recorder recorder;
        recorder.attach(request);
        QCOMPARE(m_api->sendSingleRequest(request, nullptr), 0);
        QVERIFY(recorder.waitFinished());
        // Cleared before kinds goes out of scope, so later tests do not report into a dead local.
        m_api->setInvokeCallback({});
        QCOMPARE(kinds.first(), int(RESTfulEvent::Submitted));
        QVERIFY(kinds.contains(RESTfulEvent::UploadProgress));
        QVERIFY(kinds.contains(RESTfulEvent::DataReceived));
        QCOMPARE(kinds.last(), int(RESTfulEvent::Finished));
    }

private:
    // Reads the current server's port, so it is valid only after init has started that server.
    QByteArray hostPort() const { return "127.0.0.1:" + QByteArray::number(m_server->serverPort()); }

    // Every request uses user "user" and password "pa:ss", whose colon the header rows rely on.
    // accessKind is 0 for GET and 1 otherwise. The URL points at the current server with the
    // target /path?q=1, which wireHeaders expects.
    RESTfulRequest makeRequest(int code, quint8 method)
    {
        RESTfulRequest request(QString(), QStringLiteral("user"), QStringLiteral("pa:ss"));
        request.resetContent(code);
        request.method = method;
        request.accessKind = method == RESTfulOpt::MethodGet ? 0 : 1;
        request.url = QStringLiteral("https://%1/path?q=1").arg(QString::fromLatin1(hostPort()));
        return request;
    }

    QString writeFile(const QString &name, const QByteArray &data) { return writeTestFile(m_dir, name, data); }

    // One more request through the API, waited for to its end.
    // A request of code 186 that the server has received and never answers.
    RESTfulObjPriv *startStalled(RESTfulTracker &tracker, Recorder &recorder)
    {
        m_server->setScript({Behaviour::Stall, 200, QByteArray(), 0, 1});
        RESTfulRequest request = makeRequest(186, RESTfulOpt::MethodGet);
        recorder.attach(request);
        QSignalSpy received(m_server.get(), &ScriptedHttpsServer::requestReceived);
        if (m_api->sendSingleRequest(request, &tracker) != 0 || !received.wait(15000))
            return nullptr;
        return tracker.find(186, -1);
    }

    // Uses command 190, its own Recorder and no tracker, and is answered according to the server's
    // current script. It counts as one request in requests().
    void barrier()
    {
        RESTfulRequest request = makeRequest(190, RESTfulOpt::MethodGet);
        Recorder recorder;
        recorder.attach(request);
        QCOMPARE(m_api->sendSingleRequest(request, nullptr), 0);
        QVERIFY(recorder.waitFinished());
    }

    // Holds the certificate and the test files for the whole run.
    QTemporaryDir m_dir;
    TestCertificate m_certificate;
    RESTfulAPI *m_api = nullptr;
    std::unique_ptr<ScriptedHttpsServer> m_server;
};

QTEST_GUILESS_MAIN(TestRequestApi)
#include "tst_requestapi.moc"
