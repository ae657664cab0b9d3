#include "http/HttpAdmission.h"
#include "http/HttpListener.h"
#include "http/HttpRequest.h"
#include "http/HttpRequestHandler.h"
#include "http/HttpResponse.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HttpsTestClient.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/TlsSessionClient.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutex>
#include <QSemaphore>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <curl/curl.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace HttpsTest;

namespace {
// Calls a function the test sets, from the listener's connection threads.
class FunctionHandler : public HttpRequestHandler
{
public:
    std::function<void(HttpRequest &, HttpResponse &)> function;
    std::function<bool(const HttpRequest &)> atOnce;
    std::function<HttpAdmission(HttpRequest &, HttpResponse &, const HttpWake &)> admission;
    std::function<void(HttpRequest &)> ended;

    void service(HttpRequest &request, HttpResponse &response) override
    {
        if (function)
            function(request, response);
    }
    bool answersAtOnce(const HttpRequest &request) const override
    {
        return atOnce && atOnce(request);
    }
    HttpAdmission admit(HttpRequest &request, HttpResponse &response,
                        const HttpWake &wake) override
    {
        return admission ? admission(request, response, wake) : HttpAdmission::proceed();
    }
    void requestEnded(HttpRequest &request) override
    {
        if (ended)
            ended(request);
    }
};

// Keeps "/wait" waiting until the test wakes it (or, with `answerAt`, its
// time comes), once; counts how often each path was asked and ended.
struct WaitingAdmission
{
    QMutex mutex;
    HttpWake wake;
    QSemaphore waiting;
    QMap<QByteArray, int> asked;
    QMap<QByteArray, int> ended;
    HttpAdmission::Clock::time_point askAgainAt =
        HttpAdmission::Clock::now() + std::chrono::minutes(5);
    bool wakeBeforeWaiting = false;

    HttpAdmission operator()(HttpRequest &request, HttpResponse &, const HttpWake &wakeIt)
    {
        QMutexLocker lock(&mutex);
        const int times = ++asked[request.path()];
        if (request.path() != "/wait" || times > 1)
            return HttpAdmission::proceed();
        wake = wakeIt;
        if (wakeBeforeWaiting)
            wakeIt();
        waiting.release();
        return HttpAdmission::waitUntil(askAgainAt);
    }
    void end(HttpRequest &request)
    {
        QMutexLocker lock(&mutex);
        ++ended[request.path()];
    }
    int askedFor(const QByteArray &path)
    {
        QMutexLocker lock(&mutex);
        return asked.value(path);
    }
    int endedFor(const QByteArray &path)
    {
        QMutexLocker lock(&mutex);
        return ended.value(path);
    }
    void wakeUp()
    {
        QMutexLocker lock(&mutex);
        wake();
    }
};

// Makes `pieces` pieces of `pieceSize` bytes each (byte i of the body is
// i mod 251), then ends or fails; counts its destruction.
class CountingSource : public HttpBodySource
{
public:
    CountingSource(int pieces, int pieceSize, bool failAtEnd, std::atomic<int> *destroyed)
        : m_pieces(pieces), m_pieceSize(pieceSize), m_failAtEnd(failAtEnd), m_destroyed(destroyed)
    {
    }
    ~CountingSource() override { ++*m_destroyed; }

    Step next(QByteArray &piece) override
    {
        piece.clear();
        if (m_made == m_pieces)
            return m_failAtEnd ? Step::Failed : Step::End;
        // An empty piece now and then: the listener asks again.
        if (m_made++ % 3 == 1)
            return Step::Piece;
        for (int i = 0; i < m_pieceSize; ++i)
            piece.append(char(m_offset++ % 251));
        return Step::Piece;
    }

    static QByteArray expected(int pieces, int pieceSize)
    {
        QByteArray body;
        for (int i = 0; i < pieces; ++i) {
            if (i % 3 == 1)
                continue;
            for (int j = 0; j < pieceSize; ++j)
                body.append(char(body.size() % 251));
        }
        return body;
    }

private:
    const int m_pieces;
    const int m_pieceSize;
    const bool m_failAtEnd;
    std::atomic<int> *const m_destroyed;
    int m_made = 0;
    qint64 m_offset = 0;
};

// What a handler saw, copied out of the request on the connection thread.
struct Seen
{
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> parameters;
    QByteArray body;
    QMap<QByteArray, QByteArray> headers;
};
}

class TestHttpListener : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    TestCertificate m_certificate;
    FunctionHandler m_handler;
    std::unique_ptr<Client> m_client;

    HttpListenerSettings settings() const
    {
        HttpListenerSettings result;
        result.host = QStringLiteral("127.0.0.1");
        result.port = 0;
        result.sslKeyFile = m_certificate.keyFile();
        result.sslCertFile = m_certificate.certFile();
        return result;
    }

    // An oversized body the server refused: a 413, or the connection ended
    // by the server with no final status (perhaps after "100 Continue"),
    // but never the client giving up waiting.
    static bool isRefusal(const ClientReply &reply)
    {
        if (reply.result == CURLE_OK)
            return reply.status == 413;
        return reply.result != CURLE_OPERATION_TIMEDOUT && reply.status < 200;
    }

    static QString describe(const ClientReply &reply)
    {
        return QStringLiteral("curl result %1 (%2), status %3, %4 bytes sent")
            .arg(int(reply.result))
            .arg(QString::fromUtf8(curl_easy_strerror(reply.result)))
            .arg(reply.status)
            .arg(reply.bytesSent);
    }

    // A TLS connection the test drives byte by byte; null when the handshake
    // failed.
    std::unique_ptr<QSslSocket> openTls(quint16 port) const
    {
        auto socket = std::make_unique<QSslSocket>();
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        if (!socket->waitForEncrypted(10000))
            return nullptr;
        return socket;
    }

    std::unique_ptr<HttpListener> listen(const HttpListenerSettings &listenerSettings)
    {
        auto listener = std::make_unique<HttpListener>(listenerSettings, &m_handler);
        if (!listener->isListening())
            return nullptr;
        return listener;
    }

    // A listener whose pool has a single worker, so one held request shows
    // what waits behind it.
    std::unique_ptr<HttpListener> listenWithOneWorker()
    {
        HttpListenerSettings one = settings();
        one.maxThreads = 1;
        return listen(one);
    }

    // Serves one request with a handler that copies what it sees.
    ClientReply roundTrip(const ClientRequest &request, Seen &seen,
                          const QList<QByteArray> &headerNames = {})
    {
        m_handler.function = [&seen, headerNames](HttpRequest &in, HttpResponse &) {
            seen.method = in.method();
            seen.path = in.path();
            seen.parameters = in.parameters();
            seen.body = in.body();
            for (const QByteArray &name : headerNames)
                seen.headers.insert(name, in.header(name));
        };
        auto listener = listen(settings());
        if (!listener)
            return {};
        return m_client->send(listener->port(), request);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_certificate.generate(m_dir.path()), qPrintable(m_certificate.errorText()));
        QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
        m_client = std::make_unique<Client>(m_certificate.certFile());
    }

    void cleanupTestCase() { curl_global_cleanup(); }

    void init()
    {
        m_handler.function = nullptr;
        m_handler.atOnce = nullptr;
        m_handler.admission = nullptr;
        m_handler.ended = nullptr;
    }

    // Has the handler admit with `admission` and report ends to it.
    void admitWith(WaitingAdmission &admission)
    {
        m_handler.admission = [&admission](HttpRequest &request, HttpResponse &response,
                                           const HttpWake &wake) {
            return admission(request, response, wake);
        };
        m_handler.ended = [&admission](HttpRequest &request) { admission.end(request); };
    }

    static ClientRequest requestFor(const QByteArray &target)
    {
        ClientRequest request;
        request.target = target;
        request.timeoutSeconds = 20;
        return request;
    }

    void methodAndPath_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("GET") << QByteArray("GET") << QByteArray("/Quenta/v1/DataStorage/Status")
                             << QByteArray("/Quenta/v1/DataStorage/Status");
        QTest::newRow("lower-case post")
            << QByteArray("post") << QByteArray("/a") << QByteArray("/a");
        QTest::newRow("PATCH") << QByteArray("PATCH") << QByteArray("/a/") << QByteArray("/a/");
        QTest::newRow("DELETE with query")
            << QByteArray("DELETE") << QByteArray("/Login?x=1") << QByteArray("/Login");
        QTest::newRow("escaped path")
            << QByteArray("PUT") << QByteArray("/Data%20Storage") << QByteArray("/Data Storage");
    }

    void methodAndPath()
    {
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, path);
        ClientRequest request;
        request.method = method;
        request.target = target;
        Seen seen;
        const ClientReply reply = roundTrip(request, seen);
        QCOMPARE(reply.result, CURLE_OK);
        QCOMPARE(reply.status, 200L);
        QCOMPARE(seen.method, method);
        QCOMPARE(seen.path, path);
    }

    void headersBothWays()
    {
        m_handler.function = [](HttpRequest &request, HttpResponse &response) {
            response.setStatus(409);
            response.setHeader("Content-Type", "application/xml");
            response.setHeader("X-Echo", "replaced below");
            response.setHeader("x-echo", request.header("authorization"));
            response.write("<a/>");
            response.write("<b/>");
        };
        auto listener = listen(settings());
        QVERIFY(listener);
        ClientRequest request;
        request.headers = {"Authorization: Basic dTpwOnE="};
        const ClientReply reply = m_client->send(listener->port(), request);
        QCOMPARE(reply.result, CURLE_OK);
        QCOMPARE(reply.status, 409L);
        QCOMPARE(reply.headers.value("content-type"), QByteArray("application/xml"));
        QCOMPARE(reply.headers.value("x-echo"), QByteArray("Basic dTpwOnE="));
        QCOMPARE(reply.body, QByteArray("<a/><b/>"));
    }

    void requestHeaderLookupIgnoresCase()
    {
        ClientRequest request;
        request.headers = {"Token: sp_1234", "X-Mixed-Case: Value With Case"};
        Seen seen;
        const ClientReply reply = roundTrip(request, seen, {"token", "x-mixed-case", "absent"});
        QCOMPARE(reply.status, 200L);
        QCOMPARE(seen.headers.value("token"), QByteArray("sp_1234"));
        QCOMPARE(seen.headers.value("x-mixed-case"), QByteArray("Value With Case"));
        QVERIFY(seen.headers.value("absent").isEmpty());
    }

    void parameters_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QVariantMap>("expected");
        QTest::newRow("query decoded")
            << QByteArray("/p?OptTag=RU&Protocol=YWJj%2B%2F%3D&Name=a+b%20c") << QByteArray()
            << QByteArray() << QVariantMap {{"OptTag", "RU"}, {"Protocol", "YWJj+/="},
                                            {"Name", "a b c"}};
        QTest::newRow("query later wins") << QByteArray("/p?a=1&a=2&b") << QByteArray()
                                          << QByteArray() << QVariantMap {{"a", "2"}, {"b", ""}};
        QTest::newRow("url-encoded body")
            << QByteArray("/p") << QByteArray("application/x-www-form-urlencoded")
            << QByteArray("Action=Reset&x=%41+%42&&y&z=1=2")
            << QVariantMap {{"Action", "Reset"}, {"x", "A B"}, {"y", ""}, {"z", "1=2"}};
        QTest::newRow("body after query")
            << QByteArray("/p?Action=GetCountAndKeep&q=1")
            << QByteArray("application/x-www-form-urlencoded; charset=UTF-8")
            << QByteArray("Action=Reset") << QVariantMap {{"Action", "Reset"}, {"q", "1"}};
        QTest::newRow("other body is no parameter")
            << QByteArray("/p?q=1") << QByteArray("application/octet-stream")
            << QByteArray("Action=Reset") << QVariantMap {{"q", "1"}};
    }

    void parameters()
    {
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QVariantMap, expected);
        ClientRequest request;
        request.method = "POST";
        request.target = target;
        request.body = body;
        if (!contentType.isEmpty())
            request.headers = {"Content-Type: " + contentType};
        Seen seen;
        const ClientReply reply = roundTrip(request, seen);
        QCOMPARE(reply.status, 200L);
        QVariantMap actual;
        for (auto it = seen.parameters.cbegin(); it != seen.parameters.cend(); ++it)
            actual.insert(QString::fromLatin1(it.key()), QString::fromLatin1(it.value()));
        QCOMPARE(actual, expected);
        QCOMPARE(seen.body, body);
    }

    void multipartFieldsAndFiles()
    {
        const QByteArray big = QByteArray("<PyloVKT_DB Version=\"1.1\"/>\r\n--not a boundary\r\n")
                                   .repeated(20000);  // beyond one parser buffer
        struct Upload
        {
            QByteArray content;
            QString fileName;
            QFileDevice::Permissions permissions;
            mode_t mode = 0;
        };
        QMap<QByteArray, Upload> uploads;
        QMap<QByteArray, QByteArray> parameters;
        QByteArray body;
        QList<QPair<QThread *, QThread *>> makingAndDeletingThreads;
        QMutex deletingMutex;
        m_handler.function = [&](HttpRequest &request, HttpResponse &) {
            parameters = request.parameters();
            body = request.body();
            for (const QByteArray &field : {QByteArray("PyloVKT_DB.xml"), QByteArray("twice"),
                                            QByteArray("empty"), QByteArray("missing")}) {
                QTemporaryFile *file = request.uploadedFile(field);
                if (!file)
                    continue;
                struct stat status {};
                ::stat(QFile::encodeName(file->fileName()).constData(), &status);
                QThread *making = file->thread();
                connect(file, &QObject::destroyed, file, [&, making] {
                    QMutexLocker lock(&deletingMutex);
                    makingAndDeletingThreads.append(qMakePair(making, QThread::currentThread()));
                }, Qt::DirectConnection);
                uploads.insert(field, {file->readAll(), file->fileName(), file->permissions(),
                                       status.st_mode & 0777});
            }
        };
        auto listener = listen(settings());
        QVERIFY(listener);
        ClientRequest request;
        request.method = "POST";
        request.target = "/upload?fromQuery=1&Action=query";
        request.fields = {{"Action", "GetStatusAndKeep"}, {"plus", "a+b"}, {"blank", ""}};
        request.files = {{"PyloVKT_DB.xml", "devices.xml", big},
                         {"twice", "first.bin", "first"},
                         {"twice", "second.bin", QByteArray("second\0half", 11)},
                         {"empty", "empty.bin", ""}};
        const ClientReply reply = m_client->send(listener->port(), request);
        QCOMPARE(reply.result, CURLE_OK);
        QCOMPARE(reply.status, 200L);

        QCOMPARE(parameters.value("fromQuery"), QByteArray("1"));
        QCOMPARE(parameters.value("Action"), QByteArray("GetStatusAndKeep"));
        QCOMPARE(parameters.value("plus"), QByteArray("a+b"));
        QVERIFY(parameters.contains("blank"));
        QVERIFY(!parameters.contains("PyloVKT_DB.xml"));
        QVERIFY(body.isEmpty());

        QCOMPARE(uploads.keys(), (QList<QByteArray> {"PyloVKT_DB.xml", "empty", "twice"}));
        QCOMPARE(uploads["PyloVKT_DB.xml"].content, big);
        QCOMPARE(uploads["twice"].content, QByteArray("second\0half", 11));
        QCOMPARE(uploads["empty"].content, QByteArray());
        for (const Upload &upload : uploads) {
            QCOMPARE(upload.mode, mode_t(0600));
            QCOMPARE(upload.permissions & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
                     QFileDevice::Permissions());
        }

        // Closing waits for the request to end; by then its files are gone.
        listener.reset();
        for (const Upload &upload : uploads)
            QVERIFY2(!QFile::exists(upload.fileName), qPrintable(upload.fileName));
        // The files are QObjects; they go away on the thread that made them.
        QCOMPARE(makingAndDeletingThreads.size(), 3);
        for (const auto &threads : makingAndDeletingThreads)
            QVERIFY(threads.first == threads.second);
    }

    void malformedMultipartIs400_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no boundary") << QByteArray("multipart/form-data")
                                     << QByteArray("--x\r\n\r\n--x--\r\n");
        QTest::newRow("cut off") << QByteArray("multipart/form-data; boundary=x")
                                 << QByteArray("--x\r\nContent-Disposition: form-data; "
                                               "name=\"a\"; filename=\"a\"\r\n\r\nabc");
    }

    void malformedMultipartIs400()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        std::atomic<int> served {0};
        m_handler.function = [&served](HttpRequest &, HttpResponse &) { ++served; };
        auto listener = listen(settings());
        QVERIFY(listener);
        ClientRequest request;
        request.method = "POST";
        request.headers = {"Content-Type: " + contentType};
        request.body = body;
        const ClientReply reply = m_client->send(listener->port(), request);
        QCOMPARE(reply.status, 400L);
        QCOMPARE(served.load(), 0);
    }

    void untouchedReplyIsEmpty200()
    {
        ClientRequest request;
        request.method = "POST";
        request.body = "ignored";
        request.headers = {"Accept-Encoding: gzip"};
        Seen seen;
        const ClientReply reply = roundTrip(request, seen);
        QCOMPARE(reply.result, CURLE_OK);
        QCOMPARE(reply.status, 200L);
        QVERIFY(reply.body.isEmpty());
        QCOMPARE(reply.headers.value("content-length"), QByteArray("0"));
    }

    void handlerExceptionIs500()
    {
        int calls = 0;
        m_handler.function = [&calls](HttpRequest &, HttpResponse &response) {
            response.setHeader("X-Partial", "1");
            response.write("partial");
            if (++calls == 1)
                throw std::runtime_error("broken");
        };
        auto listener = listen(settings());
        QVERIFY(listener);
        QTest::ignoreMessage(QtWarningMsg, "HttpListener: request handler failed: broken");
        ClientReply reply = m_client->send(listener->port(), {});
        QCOMPARE(reply.status, 500L);
        QVERIFY(reply.body.isEmpty());
        QVERIFY(!reply.headers.contains("x-partial"));

        reply = m_client->send(listener->port(), {});
        QCOMPARE(reply.status, 200L);
        QCOMPARE(reply.body, QByteArray("partial"));
    }

    void streamedBodyArrivesWholeInChunks_data()
    {
        QTest::addColumn<int>("pieces");
        QTest::addColumn<int>("pieceSize");
        QTest::newRow("nothing") << 0 << 1;
        QTest::newRow("small pieces") << 40 << 1000;
        QTest::newRow("pieces past the block size") << 7 << 200000;
    }

    void streamedBodyArrivesWholeInChunks()
    {
        QFETCH(int, pieces);
        QFETCH(int, pieceSize);
        std::atomic<int> destroyed {0};
        m_handler.function = [&](HttpRequest &, HttpResponse &response) {
            response.setHeader("Content-Type", "application/xml");
            response.write("replaced by the source");
            response.setBodySource(
                std::make_unique<CountingSource>(pieces, pieceSize, false, &destroyed));
        };
        auto listener = listen(settings());
        QVERIFY(listener);
        const ClientReply reply = m_client->send(listener->port(), {});
        QCOMPARE(reply.result, CURLE_OK);
        QCOMPARE(reply.status, 200L);
        QCOMPARE(reply.headers.value("transfer-encoding"), QByteArray("chunked"));
        QCOMPARE(reply.headers.value("content-type"), QByteArray("application/xml"));
        QCOMPARE(reply.body, CountingSource::expected(pieces, pieceSize));
        listener.reset();
        QCOMPARE(destroyed.load(), 1);
    }

    // A client that goes away in the middle of a streamed body: the source
    // (and all it holds) goes with the connection, not with the listener.
    void streamedBodyGoesWithAClientThatLeaves()
    {
        std::atomic<int> destroyed {0};
        m_handler.function = [&](HttpRequest &, HttpResponse &response) {
            response.setBodySource(
                std::make_unique<CountingSource>(1000 * 1000, 1000, false, &destroyed));
        };
        auto listener = listen(settings());
        QVERIFY(listener);
        ClientRequest request;
        request.leaveAfter = 200 * 1000;
        const ClientReply reply = m_client->send(listener->port(), request);
        QCOMPARE(reply.result, CURLE_WRITE_ERROR);
        QTRY_COMPARE(destroyed.load(), 1);
        m_handler.function = [](HttpRequest &, HttpResponse &response) { response.write("next"); };
        QCOMPARE(m_client->send(listener->port(), {}).body, QByteArray("next"));
    }

    void failedStreamedBodyCutsTheConnection()
    {
        std::atomic<int> destroyed {0};
        m_handler.function = [&](HttpRequest &, HttpResponse &response) {
            response.setBodySource(std::make_unique<CountingSource>(3, 1000, true, &destroyed));
        };
        auto listener = listen(settings());
        QVERIFY(listener);
        QTest::ignoreMessage(QtWarningMsg,
                             "HttpListener: a streamed reply failed; its connection is cut");
        const ClientReply reply = m_client->send(listener->port(), {});
        // The status went out with the first piece; the body never ends.
        QVERIFY2(reply.result != CURLE_OK, qPrintable(describe(reply)));
        listener.reset();
        QCOMPARE(destroyed.load(), 1);
    }

    void sizeLimits_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<bool>("multipart");
        QTest::addColumn<long>("status");
        // Limits below: 1000 bytes of body, 5000 of multipart body.
        QTest::newRow("at the limit") << QByteArray("application/octet-stream") << 1000 << false
                                      << false << 200L;
        QTest::newRow("one byte over") << QByteArray("application/octet-stream") << 1001 << false
                                       << false << 413L;
        QTest::newRow("url-encoded over") << QByteArray("application/x-www-form-urlencoded") << 1001
                                          << false << false << 413L;
        QTest::newRow("chunked at the limit") << QByteArray("application/xml") << 1000 << true
                                              << false << 200L;
        QTest::newRow("chunked over") << QByteArray("application/xml") << 1001 << true << false
                                      << 413L;
        QTest::newRow("multipart under its limit") << QByteArray() << 3000 << false << true << 200L;
        QTest::newRow("multipart over its limit") << QByteArray() << 6000 << false << true << 413L;
    }

    void sizeLimits()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(int, size);
        QFETCH(bool, chunked);
        QFETCH(bool, multipart);
        QFETCH(long, status);
        std::atomic<int> served {0};
        m_handler.function = [&served](HttpRequest &, HttpResponse &) { ++served; };
        HttpListenerSettings limited = settings();
        limited.maxRequestSize = 1000;
        limited.maxMultiPartSize = 5000;
        auto listener = listen(limited);
        QVERIFY(listener);

        ClientRequest request;
        request.method = "POST";
        request.chunked = chunked;
        if (multipart) {
            request.files = {{"PyloVKT_DB.xml", "a.xml", QByteArray(size, 'x')}};
        } else {
            request.headers = {"Content-Type: " + contentType};
            request.body = QByteArray(size, 'x');
        }
        const ClientReply reply = m_client->send(listener->port(), request);
        QCOMPARE(served.load(), status == 200 ? 1 : 0);
        QVERIFY2(reply.result == CURLE_OK, qPrintable(describe(reply)));
        QCOMPARE(reply.status, status);
    }

    void endlessChunkedBodyIsCutOff()
    {
        std::atomic<int> served {0};
        m_handler.function = [&served](HttpRequest &, HttpResponse &) { ++served; };
        HttpListenerSettings limited = settings();
        limited.maxRequestSize = 1000;
        auto listener = listen(limited);
        QVERIFY(listener);
        ClientRequest request;
        request.method = "POST";
        request.headers = {"Content-Type: application/xml"};
        request.chunked = true;
        request.streamedSize = std::numeric_limits<qint64>::max();  // never ends
        // A server that kept reading would hold the client until its own
        // time-out.
        const ClientReply reply = m_client->send(listener->port(), request);
        QVERIFY2(isRefusal(reply), qPrintable(describe(reply)));
        QCOMPARE(served.load(), 0);

        QCOMPARE(m_client->send(listener->port(), {}).status, 200L);
        QCOMPARE(served.load(), 1);
    }

    void oversizedBodyIsNotRead()
    {
        std::atomic<int> served {0};
        m_handler.function = [&served](HttpRequest &, HttpResponse &) { ++served; };
        auto listener = listen(settings());
        QVERIFY(listener);
        ClientRequest request;
        request.method = "POST";
        request.headers = {"Content-Type: application/octet-stream", "Expect: 100-continue"};
        request.streamedSize = 1000LL * 1000 * 1000;
        const ClientReply reply = m_client->send(listener->port(), request);
        QCOMPARE(reply.status, 413L);
        QCOMPARE(served.load(), 0);
        QVERIFY2(reply.bytesSent < 1000 * 1000, QByteArray::number(reply.bytesSent));
    }

    void connectionsAreServedConcurrently()
    {
        constexpr int parallel = 3;
        QSemaphore arrived;
        m_handler.function = [&arrived](HttpRequest &, HttpResponse &response) {
            arrived.release();
            // Every request waits here until all have arrived: a server that
            // served one connection after the other would never get there.
            if (!arrived.tryAcquire(parallel, 20000)) {
                response.setStatus(503);
                return;
            }
            arrived.release(parallel);
        };
        HttpListenerSettings few = settings();
        few.maxThreads = parallel + 1;
        auto listener = listen(few);
        QVERIFY(listener);
        const quint16 port = listener->port();

        long statuses[parallel] = {};
        std::vector<std::thread> clients;
        for (int i = 0; i < parallel; ++i)
            clients.emplace_back([&, i] { statuses[i] = m_client->send(port, {}).status; });
        for (auto &client : clients)
            client.join();
        for (long status : statuses)
            QCOMPARE(status, 200L);
    }

    void requestsBeyondMaxThreadsWaitForAWorker()
    {
        QSemaphore entered;
        QSemaphore release;
        std::atomic<int> served {0};
        m_handler.function = [&](HttpRequest &, HttpResponse &) {
            entered.release();
            release.acquire();
            ++served;
        };
        HttpListenerSettings two = settings();
        two.maxThreads = 2;
        auto listener = listen(two);
        QVERIFY(listener);
        const quint16 port = listener->port();

        long statuses[3] = {};
        std::vector<std::thread> clients;
        for (int i = 0; i < 2; ++i)
            clients.emplace_back([&, i] { statuses[i] = m_client->send(port, {}).status; });
        QVERIFY(entered.tryAcquire(2, 20000));
        clients.emplace_back([&] { statuses[2] = m_client->send(port, {}).status; });
        release.release(3);
        for (auto &client : clients)
            client.join();
        for (long status : statuses)
            QCOMPARE(status, 200L);
        QCOMPARE(served.load(), 3);
    }

    // A request its handler answers at once is served while the only
    // worker is held by another.
    void requestAnsweredAtOnceNeedsNoWorker()
    {
        QSemaphore entered;
        QSemaphore release;
        m_handler.atOnce = [](const HttpRequest &request) { return request.path() == "/quick"; };
        m_handler.function = [&](HttpRequest &request, HttpResponse &response) {
            if (request.path() == "/quick") {
                response.write("quick");
                return;
            }
            entered.release();
            release.acquire();
        };
        auto listener = listenWithOneWorker();
        QVERIFY(listener);
        const quint16 port = listener->port();

        long heldStatus = 0;
        std::thread held([&] { heldStatus = m_client->send(port, {}).status; });
        const bool workerHeld = entered.tryAcquire(1, 20000);
        ClientRequest quick;
        quick.target = "/quick";
        quick.timeoutSeconds = 10;
        const ClientReply reply = m_client->send(port, quick);
        release.release();
        held.join();
        QVERIFY(workerHeld);
        QCOMPARE(reply.status, 200L);
        QCOMPARE(reply.body, QByteArray("quick"));
        QCOMPARE(heldStatus, 200L);
    }

    // Slow and idle connections cost no worker: while many sit in their TLS
    // handshake or in the middle of a request header, others are served.
    void slowAndIdleConnectionsLockNobodyOut()
    {
        std::atomic<int> served {0};
        m_handler.function = [&served](HttpRequest &, HttpResponse &) { ++served; };
        HttpListenerSettings few = settings();
        few.maxThreads = 4;
        few.maxConnectionsPerPeer = 1000;
        auto listener = listen(few);
        QVERIFY(listener);
        const quint16 port = listener->port();

        constexpr int eachKind = 100;
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < eachKind; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(QHostAddress::LocalHost, port);
            QVERIFY(idle.back()->waitForConnected(10000));
        }
        std::vector<std::unique_ptr<QSslSocket>> slow;
        for (int i = 0; i < eachKind; ++i) {
            slow.push_back(openTls(port));
            QVERIFY(slow.back());
            slow.back()->write("GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ");
            QVERIFY(slow.back()->waitForBytesWritten(10000));
        }

        ClientRequest request;
        request.timeoutSeconds = 10;
        const ClientReply reply = m_client->send(port, request);
        QVERIFY2(reply.result == CURLE_OK, qPrintable(describe(reply)));
        QCOMPARE(reply.status, 200L);
        QCOMPARE(served.load(), 1);
        for (const auto &socket : slow)
            QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
    }

    void peerPastItsLimitIsRefused()
    {
        HttpListenerSettings limited = settings();
        limited.maxConnectionsPerPeer = 3;
        auto listener = listen(limited);
        QVERIFY(listener);
        const quint16 port = listener->port();
        // Connections whose handshake is done are surely counted.
        std::vector<std::unique_ptr<QSslSocket>> held;
        for (int i = 0; i < limited.maxConnectionsPerPeer; ++i) {
            held.push_back(openTls(port));
            QVERIFY(held.back());
        }

        const ClientReply refused = m_client->send(port, {});
        QVERIFY(refused.result != CURLE_OK);
        QCOMPARE(refused.status, 0L);

        ClientRequest other;
        other.sourceAddress = "127.0.0.2";
        const ClientReply served = m_client->send(port, other);
        QVERIFY2(served.result == CURLE_OK, qPrintable(describe(served)));
        QCOMPARE(served.status, 200L);
    }

    void requestPastItsDeadlineIsClosed_data()
    {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<bool>("inBody");
        QTest::newRow("header") << QByteArray("GET / HTTP/1.1\r\nX-Slow: ") << false;
        QTest::newRow("body") << QByteArray("POST / HTTP/1.1\r\nHost: x\r\n"
                                            "Content-Type: application/octet-stream\r\n"
                                            "Content-Length: 100000\r\n\r\n")
                              << true;
    }

    // One byte at a time keeps a connection from being idle, but not past
    // the deadline of the part it is sending.
    void requestPastItsDeadlineIsClosed()
    {
        QFETCH(QByteArray, start);
        QFETCH(bool, inBody);
        std::atomic<int> served {0};
        m_handler.function = [&served](HttpRequest &, HttpResponse &) { ++served; };
        HttpListenerSettings quick = settings();
        quick.readTimeout = 30000;
        quick.headerTimeout = inBody ? 30000 : 1000;
        quick.bodyTimeout = inBody ? 1000 : 30000;
        auto listener = listen(quick);
        QVERIFY(listener);
        const std::unique_ptr<QSslSocket> socket = openTls(listener->port());
        QVERIFY(socket);
        socket->write(start);
        constexpr int maxBytes = 300;  // 15 s at 50 ms per byte
        int sent = 0;
        while (socket->state() == QAbstractSocket::ConnectedState && sent < maxBytes) {
            socket->write("x");
            socket->waitForBytesWritten(1000);
            ++sent;
            socket->waitForDisconnected(50);
        }
        QCOMPARE(socket->state(), QAbstractSocket::UnconnectedState);
        QVERIFY(sent < maxBytes);
        QCOMPARE(served.load(), 0);
        QCOMPARE(m_client->send(listener->port(), {}).status, 200L);
    }

    void requestOfAClientThatLeftIsNotHandled()
    {
        QSemaphore entered;
        QSemaphore release;
        QMutex mutex;
        QList<QByteArray> handled;
        m_handler.function = [&](HttpRequest &request, HttpResponse &) {
            {
                QMutexLocker lock(&mutex);
                handled << request.path();
            }
            if (request.path() == "/busy") {
                entered.release();
                release.acquire();
            }
        };
        auto listener = listenWithOneWorker();
        QVERIFY(listener);
        const quint16 port = listener->port();
        std::thread busy([&] {
            ClientRequest request;
            request.target = "/busy";
            m_client->send(port, request);
        });
        QVERIFY(entered.tryAcquire(1, 20000));

        // Waits behind the busy request, then its client gives up.
        const std::unique_ptr<QSslSocket> leaving = openTls(port);
        QVERIFY(leaving);
        leaving->write("GET /left HTTP/1.1\r\nHost: x\r\n\r\n");
        QVERIFY(leaving->waitForBytesWritten(10000));
        leaving->abort();
        release.release();
        busy.join();

        ClientRequest after;
        after.target = "/after";
        QCOMPARE(m_client->send(port, after).status, 200L);
        QMutexLocker lock(&mutex);
        QCOMPARE(handled, QList<QByteArray>({"/busy", "/after"}));
    }

    // A request waiting for admission keeps no worker: the only one serves
    // others meanwhile; woken, the request is asked again and served.
    void waitingRequestHoldsNoWorker()
    {
        WaitingAdmission admission;
        admitWith(admission);
        std::atomic<int> served {0};
        m_handler.function = [&served](HttpRequest &, HttpResponse &) { ++served; };
        auto listener = listenWithOneWorker();
        QVERIFY(listener);
        const quint16 port = listener->port();
        long waitStatus = 0;
        std::atomic<bool> waitAnswered {false};
        std::thread waiting([&] {
            waitStatus = m_client->send(port, requestFor("/wait")).status;
            waitAnswered = true;
        });
        const bool held = admission.waiting.tryAcquire(1, 20000);
        long othersStatus[3] = {};
        for (long &status : othersStatus)
            status = m_client->send(port, requestFor("/other")).status;
        const bool othersFirst = !waitAnswered && served == 3;
        if (held)
            admission.wakeUp();
        waiting.join();
        QVERIFY(held);
        QVERIFY(othersFirst);
        for (long status : othersStatus)
            QCOMPARE(status, 200L);
        QCOMPARE(waitStatus, 200L);
        QCOMPARE(admission.askedFor("/wait"), 2);
        QCOMPARE(served.load(), 4);
        // Reported once the reply is out, perhaps after the client read it.
        QTRY_COMPARE_WITH_TIMEOUT(admission.endedFor("/wait"), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(admission.endedFor("/other"), 3, 20000);
    }

    // Unwoken, a waiting request is asked again when its time comes; a wake
    // that comes before the request waits ends the wait at once.
    void waitEndsAtItsTimeOrEarlierWake_data()
    {
        QTest::addColumn<int>("waitMs");
        QTest::addColumn<bool>("wakeBeforeWaiting");
        QTest::newRow("its time") << 300 << false;
        QTest::newRow("woken before it waits") << 60000 << true;
    }

    void waitEndsAtItsTimeOrEarlierWake()
    {
        QFETCH(int, waitMs);
        QFETCH(bool, wakeBeforeWaiting);
        WaitingAdmission admission;
        admission.askAgainAt = HttpAdmission::Clock::now() + std::chrono::milliseconds(waitMs);
        admission.wakeBeforeWaiting = wakeBeforeWaiting;
        admitWith(admission);
        auto listener = listen(settings());
        QVERIFY(listener);
        const ClientReply reply = m_client->send(listener->port(), requestFor("/wait"));
        QCOMPARE(reply.status, 200L);
        QCOMPARE(admission.askedFor("/wait"), 2);
        QCOMPARE(HttpAdmission::Clock::now() >= admission.askAgainAt, !wakeBeforeWaiting);
    }

    // A reply the handler makes while admitting goes out without a worker,
    // headers included, at once or when the handler says; the request is not
    // served.
    void admissionAnswersWithoutWorker_data()
    {
        QTest::addColumn<int>("sendAfterMs");
        QTest::newRow("at once") << 0;
        QTest::newRow("held back") << 400;
    }

    void admissionAnswersWithoutWorker()
    {
        QFETCH(int, sendAfterMs);
        QSemaphore entered;
        QSemaphore release;
        std::atomic<int> refusedServed {0};
        m_handler.function = [&](HttpRequest &request, HttpResponse &) {
            if (request.path() == "/refused")
                ++refusedServed;
            if (request.path() == "/busy") {
                entered.release();
                release.acquire();
            }
        };
        m_handler.admission = [&](HttpRequest &request, HttpResponse &response, const HttpWake &) {
            if (request.path() != "/refused")
                return HttpAdmission::proceed();
            response.setStatus(429);
            response.setHeader("Retry-After", "7");
            return HttpAdmission::answered(HttpAdmission::Clock::now()
                                           + std::chrono::milliseconds(sendAfterMs));
        };
        auto listener = listenWithOneWorker();
        QVERIFY(listener);
        const quint16 port = listener->port();
        std::thread busy([&] { m_client->send(port, requestFor("/busy")); });
        const bool workerHeld = entered.tryAcquire(1, 20000);
        QElapsedTimer took;
        took.start();
        const ClientReply reply = m_client->send(port, requestFor("/refused"));
        const qint64 tookMs = took.elapsed();
        release.release();
        busy.join();
        QVERIFY(workerHeld);
        QVERIFY2(tookMs >= sendAfterMs, qPrintable(QString::number(tookMs)));
        QCOMPARE(reply.status, 429L);
        QCOMPARE(reply.headers.value("retry-after"), QByteArray("7"));
        QCOMPARE(refusedServed.load(), 0);
    }

    // A waiting request whose client has gone is not served once admitted,
    // and its end is reported; so is the end of one cut off by closing.
    void endOfAWaitingRequestIsReported_data()
    {
        QTest::addColumn<bool>("closeListener");
        QTest::newRow("client leaves, then woken") << false;
        QTest::newRow("listener closes") << true;
    }

    void endOfAWaitingRequestIsReported()
    {
        QFETCH(bool, closeListener);
        WaitingAdmission admission;
        admitWith(admission);
        std::atomic<int> served {0};
        m_handler.function = [&served](HttpRequest &, HttpResponse &) { ++served; };
        auto listener = listen(settings());
        QVERIFY(listener);
        const quint16 port = listener->port();
        const std::unique_ptr<QSslSocket> leaving = openTls(port);
        QVERIFY(leaving);
        leaving->write("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n");
        QVERIFY(leaving->waitForBytesWritten(10000));
        QVERIFY(admission.waiting.tryAcquire(1, 20000));
        if (closeListener) {
            listener->close();
        } else {
            leaving->abort();
            admission.wakeUp();
            QCOMPARE(m_client->send(port, requestFor("/after")).status, 200L);
            QTRY_COMPARE_WITH_TIMEOUT(admission.endedFor("/wait"), 1, 20000);
        }
        QCOMPARE(admission.endedFor("/wait"), 1);
        QCOMPARE(served.load(), closeListener ? 0 : 1);
    }

    void framing_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<int>("served");
        const QByteArray post = "POST /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                                "Content-Type: application/octet-stream\r\n";
        QTest::newRow("length and chunked")
            << post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"
                      "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n"
            << QByteArray("400") << 0;
        QTest::newRow("two lengths")
            << post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!"
            << QByteArray("400") << 0;
        QTest::newRow("length list") << post + "Content-Length: 5, 6\r\n\r\nhello!"
                                     << QByteArray("400") << 0;
        QTest::newRow("same length twice")
            << post + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello"
            << QByteArray("200") << 1;
    }

    // A body's length told twice or two ways is refused and ends the
    // connection: nothing after it runs as a request of its own.
    void framing()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, status);
        QFETCH(int, served);
        std::atomic<int> handled {0};
        m_handler.function = [&handled](HttpRequest &, HttpResponse &) { ++handled; };
        auto listener = listen(settings());
        QVERIFY(listener);
        const std::unique_ptr<QSslSocket> socket = openTls(listener->port());
        QVERIFY(socket);
        socket->write(request);
        QByteArray received;
        while (socket->waitForReadyRead(10000))
            received += socket->readAll();
        received += socket->readAll();
        QCOMPARE(socket->state(), QAbstractSocket::UnconnectedState);
        QVERIFY2(received.startsWith("HTTP/1.1 " + status), received.constData());
        // Nothing after the refused request ran as a request of its own.
        QVERIFY2(received.count("HTTP/1.1 " + status) == received.count("HTTP/1.1 "),
                 received.constData());
        QCOMPARE(handled.load(), served);
    }

    void tls12SuitesAreAeadOnly_data()
    {
        QTest::addColumn<QByteArray>("suites");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("CBC with SHA-1") << QByteArray("ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES128-SHA"
                                                      ":AES128-SHA:AES256-SHA")
                                        << false;
        QTest::newRow("CBC with SHA-256")
            << QByteArray("ECDHE-ECDSA-AES128-SHA256:ECDHE-RSA-AES128-SHA256:AES128-SHA256")
            << false;
        QTest::newRow("GCM") << QByteArray("ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256")
                             << true;
        QTest::newRow("ChaCha20-Poly1305")
            << QByteArray("ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305") << true;
    }

    void tls12SuitesAreAeadOnly()
    {
        QFETCH(QByteArray, suites);
        QFETCH(bool, accepted);
        auto listener = listen(settings());
        QVERIFY(listener);
        ClientRequest request;
        request.tlsVersion = CURL_SSLVERSION_TLSv1_2;
        request.tlsCiphers = suites;
        const ClientReply reply = m_client->send(listener->port(), request);
        QCOMPARE(reply.result == CURLE_OK, accepted);
    }

    void closeWaitsForRunningRequests()
    {
        QSemaphore entered;
        QSemaphore release;
        std::atomic<bool> finished {false};
        m_handler.function = [&](HttpRequest &, HttpResponse &) {
            entered.release();
            release.acquire();
            finished = true;
        };
        auto listener = listen(settings());
        QVERIFY(listener);
        const quint16 port = listener->port();
        std::thread client([&] { m_client->send(port, {}); });
        QVERIFY(entered.tryAcquire(1, 20000));

        bool finishedWhenClosed = false;
        std::thread closer([&] {
            listener->close();
            finishedWhenClosed = finished;
        });
        release.release();
        closer.join();
        client.join();
        QVERIFY(finishedWhenClosed);
        QVERIFY(!listener->isListening());
    }

    void missingTlsFilesRefuse_data()
    {
        QTest::addColumn<QString>("keyFile");
        QTest::addColumn<QString>("certFile");
        const QString missing = m_dir.filePath(QStringLiteral("missing.pem"));
        QFile garbage(m_dir.filePath(QStringLiteral("garbage.pem")));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n");
        garbage.close();
        QTest::newRow("no key") << missing << m_certificate.certFile();
        QTest::newRow("no certificate") << m_certificate.keyFile() << missing;
        QTest::newRow("empty key name") << QString() << m_certificate.certFile();
        QTest::newRow("unreadable key") << garbage.fileName() << m_certificate.certFile();
    }

    void missingTlsFilesRefuse()
    {
        QFETCH(QString, keyFile);
        QFETCH(QString, certFile);
        HttpListenerSettings broken = settings();
        broken.port = ChildProcess::freePort();
        broken.sslKeyFile = keyFile;
        broken.sslCertFile = certFile;
        const QString expected = QStringLiteral("\\AHttpListener: Cannot bind on port %1: .+\\z");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(expected.arg(broken.port)));
        HttpListener listener(broken, &m_handler);
        QVERIFY(!listener.isListening());
        QCOMPARE(listener.port(), quint16(0));

        // Nothing listens, not even plain HTTP.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(broken.port));
        QVERIFY(!socket.waitForConnected(5000));
    }

    void takenPortIsReported()
    {
        QTcpServer other;
        QVERIFY(other.listen(QHostAddress::LocalHost, 0));
        HttpListenerSettings taken = settings();
        taken.port = other.serverPort();
        const QString expected = QStringLiteral(
            "\\AHttpListener: Cannot bind on port %1: .*[Aa]ddress already in use.*\\z");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(expected.arg(taken.port)));
        HttpListener listener(taken, &m_handler);
        QVERIFY(!listener.isListening());
    }

    void tlsVersionFloor_data()
    {
        QTest::addColumn<long>("version");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("TLS 1.0") << long(CURL_SSLVERSION_TLSv1_0) << false;
        QTest::newRow("TLS 1.1") << long(CURL_SSLVERSION_TLSv1_1) << false;
        QTest::newRow("TLS 1.2") << long(CURL_SSLVERSION_TLSv1_2) << true;
        QTest::newRow("TLS 1.3") << long(CURL_SSLVERSION_TLSv1_3) << true;
    }

    void tlsVersionFloor()
    {
        QFETCH(long, version);
        QFETCH(bool, accepted);
        auto listener = listen(settings());
        QVERIFY(listener);
        ClientRequest request;
        request.tlsVersion = version;
        const ClientReply reply = m_client->send(listener->port(), request);
        QCOMPARE(reply.result == CURLE_OK, accepted);
        QCOMPARE(reply.status, accepted ? 200L : 0L);
    }

    // A client that comes back resumes its TLS session (no new certificate
    // exchange); a session of an earlier start of the listener is not
    // resumed, but the client is still served after a full handshake.
    void tlsSessionResumes_data()
    {
        QTest::addColumn<int>("version");
        QTest::newRow("TLS 1.2") << TLS1_2_VERSION;
        QTest::newRow("TLS 1.3") << TLS1_3_VERSION;
    }

    void tlsSessionResumes()
    {
        QFETCH(int, version);
        TlsSessionClient client(version);
        {
            auto listener = listen(settings());
            QVERIFY(listener);
            QVERIFY(client.get(listener->port()));
            QVERIFY(!client.resumed());
            QVERIFY(client.hasSession());
            QVERIFY(client.get(listener->port()));
            QVERIFY(client.resumed());
        }
        auto restarted = listen(settings());
        QVERIFY(restarted);
        QVERIFY(client.get(restarted->port()));
        QVERIFY(!client.resumed());
    }

    void plainHttpIsRefused()
    {
        std::atomic<int> served {0};
        m_handler.function = [&served](HttpRequest &, HttpResponse &) { ++served; };
        auto listener = listen(settings());
        QVERIFY(listener);
        ClientRequest request;
        request.plainHttp = true;
        const ClientReply reply = m_client->send(listener->port(), request);
        QVERIFY(reply.result != CURLE_OK);
        QCOMPARE(reply.status, 0L);
        QCOMPARE(served.load(), 0);
    }

    void idleConnectionTimesOut()
    {
        HttpListenerSettings quick = settings();
        quick.readTimeout = 500;
        auto listener = listen(quick);
        QVERIFY(listener);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, listener->port());
        QVERIFY(socket.waitForConnected(5000));
        QVERIFY(socket.waitForDisconnected(20000));
    }
};

QTEST_GUILESS_MAIN(TestHttpListener)
#include "tst_httplistener.moc"
