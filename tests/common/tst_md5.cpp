/*
 * Tests the C-style MD5 functions: the one-shot buffer digest, the init/update/final context, and
 * hashing a file by path. Results are checked against fixed known digests and against OpenSSL's
 * EVP MD5. Hex text goes into a caller buffer of kMd5HexSize or, when null is passed, into a new
 * heap string the caller releases with free. File errors must return null with errno set and leave
 * the caller's buffer as it was.
 */
#include "common/Md5.h"
#include "tests/common/RandomBytes.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>

namespace {
// Reference digest from OpenSSL, turned into lowercase hex by toHex.
QByteArray opensslMd5Hex(const QByteArray &data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.constData(), std::size_t(data.size()), digest, &size, EVP_md5(), nullptr);
    return QByteArray(reinterpret_cast<const char *>(digest), int(size)).toHex();
}

// The stack buffer is copied into the QByteArray before it goes out of scope.
QByteArray hexOf(const QByteArray &data)
{
    char out[kMd5HexSize];
    return QByteArray(md5HexOfBuffer(data.constData(), std::size_t(data.size()), out));
}
}

class TestMd5 : public QObject
{
    Q_OBJECT

private slots:
    void rfcSuite_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("digest");
        QTest::newRow("empty") << QByteArray("") << QByteArray("d41d8cd98f00b204e9800998ecf8427e");
        QTest::newRow("a") << QByteArray("a") << QByteArray("0cc175b9c0f1b6a831c399e269772661");
        QTest::newRow("abc") << QByteArray("abc") << QByteArray("900150983cd24fb0d6963f7d28e17f72");
        QTest::newRow("message digest")
            << QByteArray("message digest") << QByteArray("f96b697d7cb7938d525a2f31aaf161d0");
        QTest::newRow("alphabet") << QByteArray("abcdefghijklmnopqrstuvwxyz")
                                  << QByteArray("c3fcd3d76192e4007dfb496cca67e13b");
        QTest::newRow("alphanumeric")
            << QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789")
            << QByteArray("d174ab98d277d9f5a5611c2c9f419d9f");
        QTest::newRow("digits x8") << QByteArray("1234567890").repeated(8)
                                   << QByteArray("57edf4a22be3c955ac49da2e2107b67a");
    }

    void rfcSuite()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, digest);
        QCOMPARE(hexOf(input), digest);
    }

    // Around the padding limits: from 56 bytes on, the 0x80 byte and the bit
    // count need a second block.
    void paddingBoundaries_data()
    {
        QTest::addColumn<int>("length");
        // 55 bytes plus the 0x80 byte and the 8-byte count fill 64 exactly; 56 needs a second
        // block. 119 and 120 hit the same edge one block later (119 + 9 = 128).
        for (int length : {55, 56, 57, 63, 64, 65, 119, 120, 128})
            QTest::newRow(QByteArray::number(length).constData()) << length;
    }

    void paddingBoundaries()
    {
        QFETCH(int, length);
        QRandomGenerator random{quint32(length)};
        const QByteArray data = randomBytes(random, length);
        QCOMPARE(hexOf(data), opensslMd5Hex(data));
        // Both random and constant data are checked at each length.
        QCOMPARE(hexOf(QByteArray(length, 'a')), opensslMd5Hex(QByteArray(length, 'a')));
    }

    void chunkedUpdates()
    {
        QRandomGenerator random(1321);
        for (int round = 0; round < 200; ++round) {
            const QByteArray data = randomBytes(random, random.bounded(0, 400));
            Md5Context context;
            md5Init(&context);
            int done = 0;
            while (done < data.size()) {
                // Piece sizes run from 0 to 130, zero-length updates included, and never pass the
                // end of the data.
                const int piece = random.bounded(0, std::min(130, int(data.size()) - done) + 1);
                md5Update(&context, data.constData() + done, std::size_t(piece));
                done += piece;
            }
            char out[kMd5HexSize];
            QCOMPARE(QByteArray(md5FinalHex(&context, out)), opensslMd5Hex(data));
        }
    }

    void bitCountCarriesIntoHighWord()
    {
        Md5Context context;
        md5Init(&context);
        // 0xFFFFFFF8 plus the 8 bits of one byte wraps the low word to 0 and must carry 1 into the
        // high word.
        context.bitCount[0] = 0xFFFFFFF8u;
        context.bitCount[1] = 0;
        md5Update(&context, "x", 1);
        QCOMPARE(context.bitCount[0], 0u);
        QCOMPARE(context.bitCount[1], 1u);
    }

    void finalWithoutBufferAllocates()
    {
        Md5Context context;
        md5Init(&context);
        md5Update(&context, "abc", 3);
        // With null the function allocates the text itself, 32 hex digits followed by a
        // terminator.
        char *text = md5FinalHex(&context, nullptr);
        QVERIFY(text);
        QCOMPARE(text[32], '\0');
        QCOMPARE(QByteArray(text), QByteArray("900150983cd24fb0d6963f7d28e17f72"));
        std::free(text);
    }

    void fileDigest_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("one piece") << 512;
        QTest::newRow("several pieces") << 1500;
    }

    void fileDigest()
    {
        QFETCH(int, size);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QRandomGenerator random{quint32(size)};
        const QByteArray data = randomBytes(random, size);
        const QString path = dir.filePath("data.bin");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(data), qint64(size));
        file.close();

        char out[kMd5HexSize];
        const QByteArray local = QFile::encodeName(path);
        // On success the caller's buffer pointer is returned.
        QCOMPARE(md5HexOfFile(local.constData(), out), out);
        QCOMPARE(QByteArray(out), opensslMd5Hex(data));
        char *allocated = md5HexOfFile(local.constData(), nullptr);
        QVERIFY(allocated);
        QCOMPARE(QByteArray(allocated), opensslMd5Hex(data));
        std::free(allocated);
    }

    void fileMissing()
    {
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.filePath("missing"));
        // The filler text shows that a failed open leaves the buffer untouched.
        char out[kMd5HexSize] = "untouched";
        QCOMPARE(md5HexOfFile(path.constData(), out), static_cast<char *>(nullptr));
        QCOMPARE(errno, ENOENT);
        QCOMPARE(QByteArray(out), QByteArray("untouched"));
    }

    // A folder opens for reading on Linux but every read fails; the read's
    // error survives the close.
    void fileReadFails()
    {
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.path());
        // errno is cleared first so EISDIR can only come from this call.
        errno = 0;
        QCOMPARE(md5HexOfFile(path.constData(), nullptr), static_cast<char *>(nullptr));
        QCOMPARE(errno, EISDIR);
    }
};

QTEST_GUILESS_MAIN(TestMd5)
#include "tst_md5.moc"
