/*
 * Checks request bodies and header lines byte for byte, with no network involved. The readers are
 * driven through `readAll`, which pulls 1024 payload bytes per call. This lets each test see both
 * the bytes produced and the size of every chunk. The multipart tests build their expected bodies
 * from `MultipartDataReader::partHeader` and `closingDelimiter`, so a change to the header layout
 * shows up in a single place. The later functions check `CurlReq` header lines, the process-wide
 * encoding registry, `RESTfulRequest` defaults and boundary generation.
 */
#include "restclient/ArrayDataReader.h"
#include "restclient/CurlReq.h"
#include "restclient/GzipCompressor.h"
#include "restclient/MultipartDataReader.h"
#include "restclient/MultipartFileReader.h"
#include "restclient/RESTfulAPI.h"
#include "restclient/RESTfulRequest.h"
#include "tests/restclient/TestFiles.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// A fixed boundary keeps expected bodies stable; on the wire each delimiter line is "--" followed
// by this value, which gives 18 dashes in total.
const QByteArray boundary("----------------ABCDEFGHabcdefgh");

// Repeats 26 letters starting at `first`, so a chunk that is shifted, duplicated or dropped
// changes the bytes the test compares.
QByteArray filled(int size, char first = 'a')
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(first + i % 26);
    return data;
}

// Reads the whole body the way the transport does: 1024 payload bytes per call.
QByteArray readAll(CurlDataReader &reader, QList<int> *sizes = nullptr)
{
    QByteArray body;
    // The buffer holds 1024 bytes plus the reader's overhead, because one call can return more
    // than 1024 bytes: part headers are not counted against the payload limit.
    QByteArray buffer(1024 + reader.overhead(), '\0');
    // The guard bounds the loop at 10000 calls, so a reader that never reports its end fails the
    // comparison instead of hanging the test.
    for (int guard = 0; guard < 10000; ++guard) {
        const int count = reader.read(1024, buffer.data());
        // Every count is recorded, including the final 0 (end of body) or -1 (failure) that stops
        // the loop.
        if (sizes)
            sizes->append(count);
        if (count <= 0)
            break;
        body.append(buffer.constData(), count);
    }
    return body;
}
}

class TestBodies : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void arrayReaderChunks()
    {
        // 3000 bytes split as 1024 + 1024 + 952, then 0 marks the end; a further read with no
        // buffer gives -1.
        ArrayDataReader reader(filled(3000));
        QList<int> sizes;
        QCOMPARE(readAll(reader, &sizes), filled(3000));
        QCOMPARE(sizes, (QList<int>{1024, 1024, 952, 0}));
        QCOMPARE(reader.remaining(), 0);
        QCOMPARE(reader.read(10, nullptr), -1);
    }

    // The moderator configuration "abc": a 151-byte header, the payload and
    // the 40-byte closing delimiter.
    void dataPartLayout()
    {
        MultipartDataReader reader({MultipartPart::dataPart(QStringLiteral("config"), "abc")}, boundary);
        // Every part header starts with CRLF, so even the first delimiter line is preceded by
        // "\r\n"; a data part's filename is the part name plus "_data".
        const QByteArray expected =
            "\r\n------------------ABCDEFGHabcdefgh\r\n"
            "Content-Disposition: form-data; name=\"config\"; filename=\"config_data\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n"
            "abc"
            "\r\n------------------ABCDEFGHabcdefgh--\r\n";
        QCOMPARE(expected.size(), 194);
        QCOMPARE(reader.size(), 194);
        QByteArray buffer(1024 + reader.overhead(), '\0');
        // All 194 bytes fit in one call, and the next call returns 0, which means end of body
        // rather than failure.
        QCOMPARE(reader.read(1024, buffer.data()), 194);
        QCOMPARE(buffer.left(194), expected);
        QCOMPARE(reader.remaining(), 0);
        QCOMPARE(reader.read(1024, buffer.data()), 0);
    }

    void layouts_data()
    {
        // Data parts take the name plus "_data" as filename, while file parts take the file's own
        // name; "no parts" leaves only the closing delimiter.
        QTest::addColumn<QList<int>>("fileSizes");   // -1: a data part of 1023 bytes
        QTest::newRow("data 1023") << QList<int>{-1};
        QTest::newRow("file 1024 then data") << QList<int>{1024, -1};
        QTest::newRow("file 1025 then file 1") << QList<int>{1025, 1};
        QTest::newRow("file 2048 then file 1024") << QList<int>{2048, 1024};
        QTest::newRow("empty file then file") << QList<int>{0, 5};
        QTest::newRow("only an empty file") << QList<int>{0};
        QTest::newRow("no parts") << QList<int>{};
    }

    // Whatever the part sizes, the body is every header and payload in order,
    // then the closing delimiter, and size() announces exactly that.
    void layouts()
    {
        QFETCH(QList<int>, fileSizes);
        QList<MultipartPart> parts;
        QByteArray expected;
        for (int i = 0; i < fileSizes.size(); ++i) {
            const QString name = QStringLiteral("part%1").arg(i);
            if (fileSizes.at(i) < 0) {
                const QByteArray data = filled(1023, 'A');
                parts.append(MultipartPart::dataPart(name, data));
                expected += MultipartDataReader::partHeader(boundary, name, name + "_data") + data;
            } else {
                const QByteArray data = filled(fileSizes.at(i));
                // Files are written fresh for each row, and `writeTestFile` truncates, so a name
                // reused by an earlier row holds only this row's bytes.
                const QString path = writeFile(QStringLiteral("f%1.bin").arg(i), data);
                parts.append(MultipartPart::filePart(name, QFileInfo(path)));
                expected += MultipartDataReader::partHeader(boundary, name, QFileInfo(path).fileName()) + data;
            }
        }
        expected += MultipartDataReader::closingDelimiter(boundary);

        MultipartDataReader reader(parts, boundary);
        QVERIFY(reader.isValid());
        QCOMPARE(reader.size(), expected.size());
        QList<int> sizes;
        QCOMPARE(readAll(reader, &sizes), expected);
        // Only the last call returns 0; an empty file or a part ending on a chunk edge must never
        // produce an empty chunk before the end.
        QCOMPARE(sizes.last(), 0);
        QVERIFY(!sizes.mid(0, sizes.size() - 1).contains(0));
        QCOMPARE(reader.remaining(), 0);
    }

    // A file that ends exactly at a chunk end is followed by the next part's
    // header in the next call, not by an early end of the body.
    void fileOfExactlyOneChunk()
    {
        const QString path = writeFile(QStringLiteral("exact.bin"), filled(1024));
        MultipartFileReader reader({QFileInfo(path), QFileInfo(writeFile("b.bin", "b"))},
                                   QStringLiteral("config"), boundary);
        const QByteArray firstHeader = MultipartDataReader::partHeader(boundary, "config", "exact.bin");
        const QByteArray secondHeader = MultipartDataReader::partHeader(boundary, "config", "b.bin");
        QByteArray buffer(1024 + reader.overhead(), '\0');
        // The first call returns the header plus the full 1024 file bytes, since the header is
        // outside the payload count.
        QCOMPARE(reader.read(1024, buffer.data()), firstHeader.size() + 1024);
        // The second call carries the second header, its single byte and the closing delimiter
        // together.
        const int second = reader.read(1024, buffer.data());
        QCOMPARE(QByteArray(buffer.constData(), second),
                 secondHeader + "b" + MultipartDataReader::closingDelimiter(boundary));
    }

    void emptyFileSendsItsHeaderAlone()
    {
        MultipartFileReader reader({QFileInfo(writeFile("empty.bin", "")), QFileInfo(writeFile("c.bin", "c"))},
                                   QStringLiteral("config"), boundary);
        QByteArray buffer(1024 + reader.overhead(), '\0');
        // An empty file's part stops its call after the header; the next file's header waits for
        // the next call.
        QCOMPARE(reader.read(1024, buffer.data()),
                 MultipartDataReader::partHeader(boundary, "config", "empty.bin").size());
    }

    void unreadableFileMakesTheReaderInvalid()
    {
        // One missing file invalidates the whole reader, even though the other file can be read.
        MultipartFileReader reader({QFileInfo(m_dir.filePath("missing.bin")), QFileInfo(writeFile("d.bin", "d"))},
                                   QStringLiteral("config"), boundary);
        QVERIFY(!reader.isValid());
    }

    void nullBufferChangesNothing()
    {
        MultipartDataReader reader({MultipartPart::dataPart(QStringLiteral("config"), "abc")}, boundary);
        // A null buffer gives -1 without consuming anything: all 194 bytes are still announced and
        // then read in full.
        QCOMPARE(reader.read(1024, nullptr), -1);
        QCOMPARE(reader.remaining(), 194);
        QCOMPARE(readAll(reader).size(), 194);
    }

    void namesAreEscaped()
    {
        const QByteArray header =
            MultipartDataReader::partHeader(boundary, QStringLiteral("a\"b\r\nc"), QStringLiteral("x\".bin"));
        // A quote becomes %22, CR becomes %0D and LF becomes %0A, so a name cannot close the
        // quoted value or start a new line.
        QVERIFY(header.contains("name=\"a%22b%0D%0Ac\"; filename=\"x%22.bin\"\r\n"));
        // Five CRLFs are the fixed ones: before the delimiter, after it, after
        // Content-Disposition, after Content-Type, and the blank line.
        QCOMPARE(header.count("\r\n"), 5);
    }

    // The announced size is what goes out: a file that grew sends no more,
    // a file that shrank fails the body.
    void fileKeepsItsAnnouncedSize()
    {
        const QString grows = writeFile(QStringLiteral("grows.bin"), "0123456789");
        MultipartFileReader growing({QFileInfo(grows)}, QStringLiteral("config"), boundary);
        // The size is fixed when the reader is built from 10 bytes, so the appended "extra" is not
        // sent and the payload is followed directly by the closing delimiter.
        appendToFile(grows, "extra");
        const QByteArray body = readAll(growing);
        QCOMPARE(body.size(), growing.size());
        QVERIFY(body.contains("0123456789\r\n--"));

        const QString shrinks = writeFile(QStringLiteral("shrinks.bin"), filled(2000));
        MultipartFileReader shrinking({QFileInfo(shrinks)}, QStringLiteral("config"), boundary);
        // The file is rewritten to 100 of the 2000 announced bytes, so the reader cannot fill the
        // body and its last call returns -1.
        writeFile(QStringLiteral("shrinks.bin"), filled(100));
        QList<int> sizes;
        readAll(shrinking, &sizes);
        QCOMPARE(sizes.last(), -1);
    }

    void headerLines_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("contentType");
        QTest::newRow("json") << int(CurlReq::KindJson) << QByteArray("Content-Type: application/json");
        QTest::newRow("form") << int(CurlReq::KindForm)
                              << QByteArray("Content-Type: application/x-www-form-urlencoded; charset=UTF-8");
        QTest::newRow("octet") << int(CurlReq::KindOctetStream) << QByteArray("Content-Type: application/octet-stream");
        QTest::newRow("xml") << int(CurlReq::KindXml) << QByteArray("Content-Type: application/xml");
    }

    void headerLines()
    {
        QFETCH(int, kind);
        QFETCH(QByteArray, contentType);
        CurlReq request(QUrl("https://h/"), CurlReq::Kind(kind));
        // Empty values add no lines, leaving only the four base lines, which end with the content
        // type for the kind.
        request.addToken(QString());
        request.addAuthorization(QString());
        request.addAcceptEncoding(QString());
        request.addContentEncoding(QString());
        QCOMPARE(request.headerLines(),
                 (QList<QByteArray>{"Expect: ", "Accept: ", "Connection: close", contentType}));
        request.addToken(QStringLiteral("tok"));
        request.addAuthorization(QStringLiteral("u:p"));
        // Non-empty values follow the four base lines, token first and authorization second.
        QCOMPARE(request.headerLines().mid(4), (QList<QByteArray>{"token: tok", "Authorization: Basic dTpw"}));
        QVERIFY(request.isValid());
    }

    void deviceAndMultipartLines()
    {
        const QUrl url("https://h/");
        // Skipping the first three lines leaves the content type followed by the lines each
        // factory adds.
        QCOMPARE(CurlReq::deviceJson(url, "pw", "description=x").headerLines().mid(3),
                 (QList<QByteArray>{"Content-Type: application/json", "auth: pw", "description: description=x"}));
        QCOMPARE(CurlReq::deviceForm(url, "pw").headerLines().mid(3),
                 (QList<QByteArray>{"Content-Type: application/x-www-form-urlencoded; charset=UTF-8", "auth: pw"}));
        QCOMPARE(CurlReq::multipart(url, boundary).headerLines().mid(3),
                 QList<QByteArray>{"Content-Type: multipart/form-data; boundary=" + boundary});
    }

    void injectedLinesAreRefused_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("CR") << QStringLiteral("a\rb");
        QTest::newRow("LF") << QStringLiteral("a\nX-Other: 1");
        QTest::newRow("NUL") << QString::fromUtf8("a\0b", 3);
    }

    void injectedLinesAreRefused()
    {
        QFETCH(QString, value);
        CurlReq token(QUrl("https://h/"), CurlReq::KindForm);
        token.addToken(value);
        // A CR, LF or NUL in any value invalidates the request; for the token, the line is also
        // left out, so only the four base lines remain.
        QVERIFY(!token.isValid());
        QCOMPARE(token.headerLines().size(), 4);
        QVERIFY(!CurlReq::deviceJson(QUrl("https://h/"), value, "d").isValid());
        QVERIFY(!CurlReq::deviceJson(QUrl("https://h/"), "pw", value).isValid());
    }

    void encodingRegistry()
    {
        // The handlers are static because the registry keeps their addresses after this function
        // returns.
        static GzipCompressor gzip;
        static GzipCompressor second;
        // Registration may already have happened in this process, so either a fresh registration
        // or an existing entry for id 1 is accepted.
        QVERIFY(RESTfulData::registerEncodingHandler(&gzip) || RESTfulData::findEncodingHandler(1) == &gzip);
        // A second handler for an id already taken is refused, as is a null handler.
        QVERIFY(!RESTfulData::registerEncodingHandler(&second));
        QVERIFY(!RESTfulData::registerEncodingHandler(nullptr));
        QCOMPARE(RESTfulData::findEncodingHandler(1), &gzip);
        QCOMPARE(RESTfulData::findEncodingHandler(2), nullptr);

        QVERIFY(RESTfulData::isEncodingAllowed(185, 1));
        QVERIFY(RESTfulData::isEncodingAllowed(190, 1));
        QVERIFY(!RESTfulData::isEncodingAllowed(189, 1));
        QVERIFY(!RESTfulData::isEncodingAllowed(186, 2));

        QCOMPARE(RESTfulData::encodingIdFromName("gzip"), 1);
        // Names match exactly as registered: "deflat" maps to 2, while "deflate" is unknown and
        // gives 0.
        QCOMPARE(RESTfulData::encodingIdFromName("deflat"), 2);
        QCOMPARE(RESTfulData::encodingIdFromName("deflate"), 0);
        QCOMPARE(RESTfulData::encodingName(2), QStringLiteral("deflat"));
        QCOMPARE(RESTfulData::encodingName(0), QString());

        const QByteArray text = QByteArray("<PyloVKT_DB/>").repeated(50);
        const QByteArray packed = gzip.encode(text);
        QVERIFY(!packed.isEmpty() && packed != text);
        QCOMPARE(gzip.decode(packed), text);
        // Input that is not gzip decodes to an empty array.
        QVERIFY(gzip.decode("not gzip").isEmpty());
    }

    void requestRecord()
    {
        RESTfulRequest request(QStringLiteral("10.0.0.5"), QStringLiteral("user"), QStringLiteral("pa:ss"));
        // The base URL is built from the host, port 9443 and the path segment; setting the same
        // host again leaves it unchanged.
        QCOMPARE(request.baseUrl, QStringLiteral("https://10.0.0.5:9443/Quenta/v1"));
        const QString built = request.baseUrl;
        request.setHost(QStringLiteral("10.0.0.5"));
        QCOMPARE(request.baseUrl, built);
        request.setPathSegment(QStringLiteral("Other"));
        QCOMPARE(request.baseUrl, QStringLiteral("https://10.0.0.5:9443/Other/v1"));
        QCOMPARE(request.authorization, QStringLiteral("user:pa:ss"));
        // The password is everything after the first colon, so "pa:ss" keeps its own colon; with
        // no colon, the whole string is returned.
        QCOMPARE(request.password(), QStringLiteral("pa:ss"));
        request.authorization = QStringLiteral("nocolon");
        QCOMPARE(request.password(), QStringLiteral("nocolon"));
        QCOMPARE(request.commandCode, int(RESTfulOpt::OptNone));
        QCOMPARE(request.timeout, -1);
        QCOMPARE(request.contentKind, int(RESTfulOpt::ContentForm));
        // The request id is a braced 36-character hex-and-dash string, and copies of the request
        // keep the same id.
        QVERIFY(QRegularExpression(QStringLiteral("\\A\\{[0-9a-f-]{36}\\}\\z")).match(request.requestId).hasMatch());
        const RESTfulRequest copy = request;
        QCOMPARE(copy.requestId, request.requestId);

        // The range runs from 183 to 192 inclusive; both edges and both neighbours outside them
        // are checked.
        QVERIFY(!isDataStorageCode(182));
        QVERIFY(isDataStorageCode(183));
        QVERIFY(isDataStorageCode(192));
        QVERIFY(!isDataStorageCode(193));
    }

    void boundaries()
    {
        // A generated boundary is 16 dashes followed by 16 letters or digits, and two calls give
        // different values.
        const QRegularExpression pattern(QStringLiteral("\\A-{16}[A-Za-z0-9]{16}\\z"));
        const QByteArray first = RESTfulAPI::makeBoundary();
        QVERIFY(pattern.match(QString::fromLatin1(first)).hasMatch());
        QVERIFY(first != RESTfulAPI::makeBoundary());
    }

private:
    // All test functions share `m_dir`, so file names are reused across functions and rows.
    QString writeFile(const QString &name, const QByteArray &data) { return writeTestFile(m_dir, name, data); }

    void appendToFile(const QString &path, const QByteArray &data)
    {
        QFile file(path);
        // Like `writeTestFile`, this stops the program instead of letting the test run with a file
        // it could not set up.
        if (!file.open(QIODevice::Append))
            qFatal("cannot append to %s", qPrintable(path));
        file.write(data);
    }

    QTemporaryDir m_dir;
};

// The tests need only a core event loop, not a GUI.
QTEST_GUILESS_MAIN(TestBodies)
#include "tst_bodies.moc"
