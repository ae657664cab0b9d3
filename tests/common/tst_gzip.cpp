/*
 * Tests the whole-buffer gzipCompress and gzipDecompress pair and the streaming GzipStream and
 * GunzipStream classes. Round trips check that the output starts with the gzip magic bytes and
 * comes back unchanged. Streaming tests compare piece-by-piece compression with the whole-buffer
 * result and bound every streamed read. Failure tests cover truncated, damaged, zlib-wrapped and
 * oversized input, including the too-large flag.
 */
#include "common/GunzipStream.h"
#include "common/Gzip.h"
#include "common/GzipStream.h"

#include <QRandomGenerator>
#include <QtTest>

#include <zlib.h>

namespace {
QByteArray randomBytes(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    // A fixed seed gives the same incompressible bytes for a given size on every run, so a failing
    // row reproduces.
    QRandomGenerator generator(42);
    for (int i = 0; i < size; ++i)
        data[i] = char(generator.bounded(256));
    return data;
}

// compress() writes a zlib header and Adler-32 trailer instead of gzip framing, so gzipDecompress
// must reject the result. The buffer is sized by compressBound and then shrunk to the bytes
// written.
QByteArray zlibWrapped(const QByteArray &data)
{
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(int(size), Qt::Uninitialized);
    compress(reinterpret_cast<Bytef *>(out.data()), &size,
             reinterpret_cast<const Bytef *>(data.constData()), uLong(data.size()));
    out.resize(int(size));
    return out;
}
}

class TestGzip : public QObject
{
    Q_OBJECT

private slots:
    // Level -1 takes the default, and out-of-range levels such as 42 and -7 must still compress
    // and round trip.
    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("level");
        QTest::newRow("one byte") << QByteArray("x") << -1;
        QTest::newRow("text") << QByteArray("<PyloVKT_DB Version=\"1.1\"/>").repeated(10) << 6;
        QTest::newRow("exactly one piece") << randomBytes(32768) << -1;
        QTest::newRow("over one piece random") << randomBytes(100000) << 1;
        QTest::newRow("over one piece text") << QByteArray("abcdefgh").repeated(20000) << 9;
        QTest::newRow("level clamped high") << QByteArray("hello").repeated(100) << 42;
        QTest::newRow("level clamped low") << QByteArray("hello").repeated(100) << -7;
    }

    void roundTrip()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, level);
        QByteArray packed;
        QVERIFY(gzipCompress(input, packed, level));
        QVERIFY(packed.startsWith("\x1f\x8b"));
        // Starting from "stale" shows that decompression replaces the output rather than appending
        // to it.
        QByteArray unpacked("stale");
        QVERIFY(gzipDecompress(packed, unpacked));
        QCOMPARE(unpacked, input);
    }

    // A body compressed piece by piece is the body compressed whole, byte
    // for byte, whatever the pieces.
    void streamInPiecesGivesTheWholeBytes_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("pieceSize");
        QByteArray text;
        for (int i = 0; i < 20000; ++i)
            text += "  <Device ip=\"10.0." + QByteArray::number(i / 256) + '.' + QByteArray::number(i % 256) + "\"/>\n";
        QTest::newRow("text, one byte") << text.left(5000) << 1;
        QTest::newRow("text, odd pieces") << text << 4099;
        QTest::newRow("text, large pieces") << text << 65536;
        QTest::newRow("random, odd pieces") << randomBytes(300000) << 777;
    }

    void streamInPiecesGivesTheWholeBytes()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, pieceSize);
        QByteArray whole;
        QVERIFY(gzipCompress(input, whole));
        GzipStream stream;
        QByteArray streamed;
        // mid clamps at the end, so the last piece may be shorter; 5000 bytes in 1-byte pieces
        // means 5000 add calls.
        for (qsizetype offset = 0; offset < input.size(); offset += pieceSize)
            QVERIFY(stream.add(input.mid(offset, pieceSize), streamed));
        QVERIFY(stream.finish(streamed));
        QCOMPARE(streamed, whole);
        // Once finished, the stream refuses more input.
        QVERIFY(!stream.add(QByteArray("late"), streamed));
    }

    // Compressed pieces of any size decompress, a bounded piece at a time,
    // to the whole body; the output limit holds even when a piece of input
    // holds far more.
    void gunzipInPiecesGivesTheWholeBody_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("inputPiece");
        QTest::addColumn<int>("outputPiece");
        QByteArray text;
        for (int i = 0; i < 20000; ++i)
            text += "  <Device ip=\"10.0." + QByteArray::number(i / 256) + '.' + QByteArray::number(i % 256) + "\"/>\n";
        QTest::newRow("one byte in, one byte out") << text.left(3000) << 1 << 1;
        QTest::newRow("whole in, small out") << text << 0 << 100;
        QTest::newRow("odd pieces") << text << 777 << 4099;
        QTest::newRow("large pieces") << text << 65536 << 65536;
        QTest::newRow("random") << randomBytes(200000) << 5000 << 32768;
    }

    void gunzipInPiecesGivesTheWholeBody()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, inputPiece);
        QFETCH(int, outputPiece);
        QByteArray packed;
        QVERIFY(gzipCompress(input, packed));
        // Input piece 0: the whole stream at once.
        const qsizetype in = inputPiece > 0 ? inputPiece : packed.size();
        const qsizetype out = outputPiece;
        GunzipStream stream;
        QByteArray body;
        qsizetype offset = 0;
        // New input is fed only when the stream asks for it, and each read may add at most out
        // bytes; with 1 and 1 the body grows a byte per read.
        while (!stream.atEnd()) {
            if (stream.needsInput()) {
                QVERIFY(offset < packed.size());
                stream.setInput(packed.mid(offset, in));
                offset += in;
            }
            const qsizetype before = body.size();
            QVERIFY(stream.read(body, out));
            QVERIFY(body.size() - before <= out);
        }
        // By the end every compressed byte must have been handed over.
        QVERIFY(offset >= packed.size());
        QCOMPARE(body, input);
    }

    void gunzipOfBrokenInput()
    {
        QByteArray packed;
        QVERIFY(gzipCompress(randomBytes(70000), packed));
        // Cut: all is taken, the end never comes.
        GunzipStream cut;
        cut.setInput(packed.left(packed.size() - 4));
        QByteArray body;
        // Every read succeeds until the input is used up, yet atEnd stays false.
        while (!cut.needsInput())
            QVERIFY(cut.read(body, 4096));
        QVERIFY(!cut.atEnd());
        // Damaged in the middle: a read fails.
        QByteArray damaged = packed;
        // Inverting bytes 100 to 199 corrupts the compressed data after the header.
        for (qsizetype i = 100; i < 200; ++i)
            damaged[i] = char(~damaged[i]);
        GunzipStream broken;
        broken.setInput(damaged);
        bool failed = false;
        // Stops at the first failed read; needing input or reaching the end also ends the loop,
        // and then failed stays false.
        while (!failed && !broken.needsInput() && !broken.atEnd())
            failed = !broken.read(body, 4096);
        QVERIFY(failed);
    }

    // Empty input compresses to empty output rather than a bare gzip frame, and decompresses to
    // empty; both clear the stale contents.
    void emptyInput()
    {
        QByteArray out("stale");
        QVERIFY(gzipCompress(QByteArray(), out));
        QVERIFY(out.isEmpty());
        out = "stale";
        QVERIFY(gzipDecompress(QByteArray(), out));
        QVERIFY(out.isEmpty());
    }

    void rejected_data()
    {
        QByteArray packed;
        gzipCompress(randomBytes(70000), packed);
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("zlib stream") << zlibWrapped("hello hello hello");
        QTest::newRow("cut in the middle") << packed.left(packed.size() / 2);
        QTest::newRow("cut before the trailer") << packed.left(packed.size() - 4);
        QTest::newRow("garbage") << QByteArray("not gzip at all");
    }

    void rejected()
    {
        QFETCH(QByteArray, input);
        QByteArray out;
        QVERIFY(!gzipDecompress(input, out));
    }

    void trailingBytesIgnored()
    {
        QByteArray packed;
        QVERIFY(gzipCompress("payload", packed));
        QByteArray out;
        // Bytes after the gzip trailer are ignored once the stream ends.
        QVERIFY(gzipDecompress(packed + "trailing junk", out));
        QCOMPARE(out, QByteArray("payload"));
    }

    void outputCap()
    {
        // A small input that expands a thousandfold must stop at the cap.
        const QByteArray big(4 * 1024 * 1024, 'a');
        QByteArray packed;
        QVERIFY(gzipCompress(big, packed, 9));
        QVERIFY(packed.size() < 20000);
        QByteArray out;
        bool tooLarge = false;
        QVERIFY(!gzipDecompress(packed, out, 100000, &tooLarge));
        QVERIFY(tooLarge);
        // Decompression stops within 32768 bytes past the cap rather than producing the whole 4
        // MiB.
        QVERIFY(out.size() <= 100000 + 32768);
        QVERIFY(gzipDecompress(packed, out, big.size(), &tooLarge));
        QVERIFY(!tooLarge);
        QCOMPARE(out.size(), big.size());

        // A broken stream is no oversized one.
        QVERIFY(gzipCompress(QByteArray(2000, 'a') + "end", packed));
        // Flipping bits at offset 12 breaks the stream, which must fail without being flagged as
        // too large.
        packed[12] = char(packed[12] ^ 0x55);
        QVERIFY(!gzipDecompress(packed, out, 100000, &tooLarge));
        QVERIFY(!tooLarge);
    }
};

QTEST_GUILESS_MAIN(TestGzip)
#include "tst_gzip.moc"
