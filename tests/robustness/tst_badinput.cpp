/*
 * Runs the real service once for the whole test case with one stored admin user and sends each
 * hostile request from the data table over its own raw TLS or plain TCP connection. Two
 * DataSession clients, the admin and the private user, log in first. The admin's token goes into
 * the rows, and the private user's session later lists the shared groups. Each row is then checked
 * for its status, for the group it tried to write being absent, and for the service still running
 * and answering the admin's kept-alive session.
 */
#include "DataSession.h"
#include "ServiceUnderTest.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QtTest>

#include <zlib.h>

// Hostile and broken requests against the real service, one connection
// each: every case ends in a clean HTTP error (or, below HTTP, a closed
// connection), nothing of it is stored, and the service answers normally
// afterwards.
class TestBadInput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanError_data();
    void cleanError();

private:
    // What came back on one raw connection: the HTTP status, 0 when the
    // connection ended without an HTTP answer.
    int exchange(bool tls, const QByteArray &bytes, bool closeAfterSending);
    static QByteArray request(const QByteArray &method, const QByteArray &target,
                              const QList<QByteArray> &headers, const QByteArray &body,
                              qint64 announcedLength = -1);
    static QByteArray dataSet(const QString &groupName);
    // A gzip stream of `size` zero bytes, made piecewise.
    static QByteArray gzipOfZeros(qint64 size);

    // One process serves every row, so a row that kills it also fails the running check of every
    // later row.
    ServiceUnderTest m_service;
    std::unique_ptr<DataSession> m_admin;
    std::unique_ptr<DataSession> m_reader;
    // Trusts only the service's own certificate, for the raw TLS connections in exchange.
    QSslConfiguration m_tls;
};

namespace {
const QByteArray kData = "/Quenta/v1/DataStorage/AccessData";
const QByteArray kOctet = "Content-Type: application/octet-stream";
QByteArray basic(const QByteArray &userAndPassword)
{
    return "Authorization: Basic " + userAndPassword.toBase64();
}
// Filled once the admin is logged in; the rows are made after initTestCase.
QByteArray g_token;
}

void TestBadInput::initTestCase()
{
    // KeepAliveClient relies on the program initialising libcurl globally before any session
    // exists.
    QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    // The admin, with password apw and user class 0, is stored before the service starts.
    QVERIFY(m_service.prepare({{QStringLiteral("admin"), QStringLiteral("apw"), 0}}));
    QVERIFY2(m_service.start(), m_service.output().constData());
    m_admin = std::make_unique<DataSession>(m_service.port(), m_service.caFile(), "admin:apw");
    QCOMPARE(m_admin->open(), QString());
    g_token = m_admin->tokenHeader();
    m_reader = std::make_unique<DataSession>(m_service.port(), m_service.caFile(),
                                             ServiceUnderTest::privateLogin());
    QCOMPARE(m_reader->open(), QString());
    m_tls = QSslConfiguration::defaultConfiguration();
    m_tls.setCaCertificates(QSslCertificate::fromPath(QString::fromLocal8Bit(m_service.caFile())));
    // An empty list would make every TLS row fail its handshake and return -1.
    QVERIFY(!m_tls.caCertificates().isEmpty());
}

void TestBadInput::cleanupTestCase()
{
    // The sessions own curl easy handles, so they go before curl_global_cleanup.
    m_admin.reset();
    m_reader.reset();
    if (m_service.isRunning())
        QCOMPARE(m_service.stop(), 0);
    curl_global_cleanup();
}

QByteArray TestBadInput::request(const QByteArray &method, const QByteArray &target,
                                 const QList<QByteArray> &headers, const QByteArray &body,
                                 qint64 announcedLength)
{
    QByteArray bytes = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const QByteArray &header : headers)
        bytes += header + "\r\n";
    // Only POST gets a Content-Length. A non-negative announcedLength replaces the real size: the
    // "oversized announced body" row sends one data set while announcing 1 << 32 = 4294967296
    // bytes.
    if (method == "POST")
        bytes += "Content-Length: "
                 + QByteArray::number(announcedLength < 0 ? body.size() : announcedLength) + "\r\n";
    return bytes + "\r\n" + body;
}

QByteArray TestBadInput::dataSet(const QString &groupName)
{
    QByteArray xml;
    dataObjListToDataObjXML(DataSetItemList {{DataSet::e_write, DataSession::group(groupName)}},
                            nullptr, xml);
    return xml;
}

QByteArray TestBadInput::gzipOfZeros(qint64 size)
{
    z_stream stream {};
    // windowBits 15 + 16 makes zlib write a gzip header and trailer instead of a zlib wrapper.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    // Zeros are fed one 1 MiB buffer at a time. For 100 MiB, left runs 100 MiB, 99 MiB, down to 1
    // MiB; that last piece fits the buffer, goes with Z_FINISH and the loop breaks. A size of 0
    // finishes at once with no input.
    for (qint64 left = size; left >= 0; left -= zeros.size()) {
        const int flush = left <= zeros.size() ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = reinterpret_cast<Bytef *>(zeros.data());
        stream.avail_in = uInt(qMin<qint64>(left, zeros.size()));
        // A completely filled 64 KiB chunk means deflate may hold more output, so it is called
        // again.
        do {
            stream.next_out = reinterpret_cast<Bytef *>(chunk.data());
            stream.avail_out = uInt(chunk.size());
            deflate(&stream, flush);
            out.append(chunk.constData(), chunk.size() - int(stream.avail_out));
        } while (stream.avail_out == 0);
        if (flush == Z_FINISH)
            break;
    }
    deflateEnd(&stream);
    return out;
}

int TestBadInput::exchange(bool tls, const QByteArray &bytes, bool closeAfterSending)
{
    QSslSocket socket;
    if (tls) {
        socket.setSslConfiguration(m_tls);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_service.port());
        // -1 marks a connection or handshake that failed within 10 seconds; no row expects it.
        if (!socket.waitForEncrypted(10000))
            return -1;
    } else {
        socket.connectToHost(QStringLiteral("127.0.0.1"), m_service.port());
        if (!socket.waitForConnected(10000))
            return -1;
    }
    socket.write(bytes);
    // Loops until every byte has left the socket's buffer, or a write wait times out.
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(10000)) {
    }
    // Rows that hang up after sending get 0 without any wait for an answer.
    if (closeAfterSending) {
        socket.disconnectFromHost();
        return 0;
    }
    QByteArray answer;
    // Reads until a CR LF arrives or 10 seconds pass without data.
    while (!answer.contains("\r\n") && socket.waitForReadyRead(10000))
        answer += socket.readAll();
    answer += socket.readAll();
    // For example, "HTTP/1.1 413 Payload Too Large" splits into "HTTP/1.1", "413" and more, giving
    // 413. Non-HTTP bytes or an empty answer yield 0.
    const QList<QByteArray> statusLine = answer.left(answer.indexOf("\r\n")).split(' ');
    if (statusLine.size() < 2 || !statusLine.first().startsWith("HTTP/1."))
        return 0;
    return statusLine.at(1).toInt();
}

void TestBadInput::cleanError_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("closeAfterSending");
    QTest::addColumn<int>("status");
    // A group the case tries to write, which must not be stored.
    QTest::addColumn<QString>("group");

    const QList<QByteArray> admin {basic("admin:apw"), g_token, kOctet};
    const QByteArray valid = dataSet(QStringLiteral("victim"));
    auto post = [&](const QByteArray &body, const QList<QByteArray> &extra = {}) {
        return request("POST", kData, admin + extra, body);
    };

    // XML the parser cannot read must end in 500, with nothing of "victim" stored.
    QTest::newRow("malformed XML")
        << true << post("<PyloVKT_DB Version=\"1.1\"><Group><group_name>victim</Group>") << false
        << 500 << "victim";
    QTest::newRow("truncated XML") << true << post(valid.left(valid.size() / 2)) << false << 500
                                   << "victim";
    // Each entity repeats the one before sixteen times, so f stands for a's text 16^5 = 1048576
    // times. The group name becomes &f;, so there is no plain name to look for afterwards.
    QTest::newRow("DOCTYPE with nested entities")
        << true
        << post("<?xml version=\"1.0\"?><!DOCTYPE PyloVKT_DB ["
                "<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
                "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
                "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]>"
                + valid.mid(valid.indexOf("<PyloVKT_DB")).replace("victim", "&f;"))
        << false << 500 << "";
    QTest::newRow("DOCTYPE with an external entity")
        << true
        << post("<?xml version=\"1.0\"?><!DOCTYPE PyloVKT_DB ["
                "<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                + valid.mid(valid.indexOf("<PyloVKT_DB")).replace("victim", "&x;"))
        << false << 500 << "";
    // 100 MiB of zeros compresses to a small body, yet 413 is expected, so the limit has to apply
    // to the decompressed size.
    QTest::newRow("gzip bomb")
        << true << post(gzipOfZeros(qint64(100) << 20), {"Content-Encoding: gzip"}) << false << 413
        << "";
    QTest::newRow("oversized body") << true << post(QByteArray(200000, 'x')) << false << 413 << "";
    QTest::newRow("oversized announced body")
        << true << request("POST", kData, admin, valid, qint64(1) << 32) << false << 413 << "";
    // Content-Length covers only half a document, so the service reads a cut-off data set and
    // answers 500; the surplus bytes follow on the same connection.
    QTest::newRow("body larger than announced")
        << true << request("POST", kData, admin, valid + valid, valid.size() / 2) << false << 500
        << "victim";
    // Announces the full size, sends half and closes, so exchange returns 0 unread and only the
    // stored groups are checked.
    QTest::newRow("truncated body")
        << true << request("POST", kData, admin, valid.left(valid.size() / 2), valid.size())
        << true << 0 << "victim";
    // Parameters that do not decode count as none: the path's default read,
    // which the reader's group visibility still narrows.
    QTest::newRow("invalid base64 in parameters")
        << true
        << request("GET", kData + "?OptTag=RALL&Protocol=%25%25%25&FilterData=!!*", admin, {})
        << false << 200 << "";
    // Each of these rows carries the valid token, yet broken or unmatched Basic credentials must
    // still give 401.
    QTest::newRow("invalid base64 in Basic")
        << true << request("GET", kData, {"Authorization: Basic !!**", g_token}, {}) << false
        << 401 << "";
    QTest::newRow("NUL byte in Basic user name")
        << true << request("GET", kData, {basic(QByteArray("adm\0in:apw", 10)), g_token}, {})
        << false << 401 << "";
    QTest::newRow("NUL byte in a Basic header line")
        << true
        << request("GET", kData,
                   {QByteArray("Authorization: Basic\0 ", 22) + QByteArray("admin:apw").toBase64(),
                    g_token},
                   {})
        << false << 401 << "";
    QTest::newRow("non-UTF-8 Basic credentials")
        << true << request("GET", kData, {basic("\xff\xfe\xfd:\xc3\x28"), g_token}, {}) << false
        << 401 << "";
    QTest::newRow("non-UTF-8 path")
        << true << request("GET", "/Quenta/v1/DataStorage/\xff\xfe\xc3\x28", admin, {}) << false
        << 404 << "";
    QTest::newRow("non-UTF-8 XML")
        << true << post(QByteArray(valid).replace("victim", "vict\xff\xfe\xc3\x28")) << false
        << 500 << "";
    // 100000-byte header lines and paths must be turned away with 431 and 414.
    QTest::newRow("very long header line")
        << true << request("GET", kData, admin + QList<QByteArray> {"X-Long: " + QByteArray(100000, 'h')}, {})
        << false << 431 << "";
    QTest::newRow("very long path")
        << true << request("GET", kData + '/' + QByteArray(100000, 'p'), admin, {}) << false << 414
        << "";
    // A handshake record holding a client hello of the announced length
    // whose content is garbage.
    QTest::newRow("TLS handshake with garbage")
        << false << QByteArray("\x16\x03\x01\x00\x40\x01\x00\x00\x3c", 9) + QByteArray(60, '\xa5')
        << false << 0 << "";
    QTest::newRow("no TLS at all") << false << request("GET", kData, admin, {}) << false << 0 << "";
    QTest::newRow("random bytes") << false << QByteArray(4096, '\x07') << false << 0 << "";
}

void TestBadInput::cleanError()
{
    QFETCH(bool, tls);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, closeAfterSending);
    QFETCH(int, status);
    QFETCH(QString, group);

    QCOMPARE(exchange(tls, bytes, closeAfterSending), status);
    // The private user's view of the shared groups confirms the row wrote nothing.
    if (!group.isEmpty())
        QVERIFY(!m_reader->groupNames().contains(group));
    QVERIFY2(m_service.isRunning(), m_service.output().constData());
    // The kept-alive session opened in initTestCase must still get 200 on Status after every row.
    QCOMPARE(m_admin->send("GET", "Status").status, 200L);
}

QTEST_GUILESS_MAIN(TestBadInput)
#include "tst_badinput.moc"
