/*
 * Tests the SimpleEnc container format: a 256-byte header, a 2-byte big-endian length field, then
 * the payload encrypted with AES-128 in CFB mode. The key and IV are derived from the header
 * through a key table of 32 entries. The helpers rebuild key, IV and ciphertext with OpenSSL
 * alone, so containers are checked byte for byte and not only by a round trip. LineCapture routes
 * Qt's message output into g_lines, so the debug lines SimpleEnc writes are compared as expected
 * output. initTestCase must run before any other test, because it points ConfigHandler at the
 * folder whose settings supply the key table.
 */
#include "common/ConfigHandler.h"
#include "common/SimpleEnc.h"
#include "common/SystemSettings.h"
#include "tests/common/RandomBytes.h"
#include "tests/support/TempEnvironment.h"

#include <QRandomGenerator>
#include <QSettings>
#include <QtTest>

#include <memory>

#include <openssl/evp.h>

namespace {
// Global because a QtMessageHandler is a plain function pointer and cannot carry its own storage.
QStringList g_lines;

void captureLine(QtMsgType, const QMessageLogContext &, const QString &text)
{
    g_lines << text;
}

// Collects the debug lines written while it lives.
class LineCapture
{
public:
    // Installs the capture and keeps the previous handler for the destructor to restore. Clearing
    // here makes each capture start empty. Captures must not overlap, since they all share
    // g_lines.
    LineCapture() : m_previous(qInstallMessageHandler(captureLine)) { g_lines.clear(); }
    ~LineCapture() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return g_lines; }

private:
    QtMessageHandler m_previous;
};

// OpenSSL takes unsigned char pointers; the cast only reinterprets the same bytes and copies
// nothing.
const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

// Key or IV as the format defines them, computed with OpenSSL's MD5.
QByteArray derived(const QByteArray &header, const QByteArray &table, int shift)
{
    QByteArray picked;
    for (char entry : table)
        picked.append(header[quint8(entry) + shift]);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(picked.constData(), std::size_t(picked.size()), digest, &size, EVP_md5(), nullptr);
    // MD5 gives 16 bytes, which is 32 hex characters. The first 16 characters serve directly as
    // the 16-byte AES-128 key or IV.
    return QByteArray(reinterpret_cast<const char *>(digest), int(size)).toHex().left(16);
}

QByteArray opensslCfb(const QByteArray &key, const QByteArray &iv, const QByteArray &plain)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    QByteArray out(plain.size(), Qt::Uninitialized);
    int written = 0;
    // CFB encrypts byte for byte, so the output is as long as the input. A failed init or update,
    // or a shorter output, returns an empty array.
    const bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_cfb128(), nullptr, bytes(key), bytes(iv)) == 1
                 && EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &written,
                                      bytes(plain), int(plain.size())) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok && written == plain.size() ? out : QByteArray();
}

QByteArray lengthBytes(quint16 field)
{
    // Big-endian, high byte first: 1025 becomes 0x04 0x01.
    QByteArray out(2, '\0');
    out[0] = char(field >> 8);
    out[1] = char(field & 0xFF);
    return out;
}

// N password-reset entries of 17 characters joined by commas.
QByteArray resetEntries(int count)
{
    QList<QByteArray> entries;
    for (int i = 0; i < count; ++i)
        entries << QByteArray("user") + QByteArray::number(i).rightJustified(13, '0');
    return entries.join(',');
}
}

class TestSimpleEnc : public QObject
{
    Q_OBJECT

    const QByteArray m_table = SystemSettings::defaultEncryptionKeyTable();
    // Held by pointer so that the environment is created in initTestCase and destroyed in
    // cleanupTestCase, after every test has run.
    std::unique_ptr<TempEnvironment> m_env;

    void storeKeyTable(const QByteArray &table)
    {
        QSettings settings(m_env->publicDir() + "/pylo_public.ini", QSettings::IniFormat);
        // An empty table removes the setting instead of storing it, which brings back the built-in
        // table. Any other table is written as hex text.
        if (table.isEmpty())
            settings.remove("System/EncryptionKeyTable");
        else
            settings.setValue("System/EncryptionKeyTable", QString::fromLatin1(table.toHex()));
    }

    QByteArray withHeader(const QByteArray &plain, const QByteArray &header,
                          const QByteArray &table)
    {
        // Builds a container around a chosen header instead of a random one, so the expected bytes
        // can be computed.
        return SimpleEnc::encryptContainer(plain.constData(), plain.size(), header, table);
    }

    QByteArray resetContainer(const QByteArray &cipherPlain, quint16 count)
    {
        // Seeding with the count makes each row's header repeatable. withHeader writes the cipher
        // length into the field, and the field is then overwritten with the entry count, which is
        // what a reset file stores.
        QRandomGenerator random(count);
        QByteArray container = withHeader(cipherPlain, randomBytes(random, 256), m_table);
        container.replace(256, 2, lengthBytes(count));
        return container;
    }

private slots:
    // The public operations read the key table from the settings of a
    // throw-away public folder; nothing stored gives the built-in table.
    void initTestCase()
    {
        m_env = std::make_unique<TempEnvironment>();
        QVERIFY(m_env->isValid());
        ConfigHandler::setProgramFolder(m_env->root() + "/program");
        ConfigHandler::setLocalScope(false);
        QVERIFY(ConfigHandler::instance()->iniExists());
        QCOMPARE(SystemSettings::encryptionKeyTable(), m_table);
    }

    void cleanupTestCase() { m_env.reset(); }

    // With a known header the container is fully determined: header, length
    // field, and one CFB pass of OpenSSL under the derived key and IV.
    void injectedHeader_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<quint16>("field");
        QTest::newRow("1") << 1 << quint16(1);
        QTest::newRow("15") << 15 << quint16(15);
        QTest::newRow("16") << 16 << quint16(16);
        QTest::newRow("1023") << 1023 << quint16(1023);
        QTest::newRow("1024") << 1024 << quint16(1024);
        QTest::newRow("1025") << 1025 << quint16(1025);
        QTest::newRow("5000") << 5000 << quint16(5000);
        QTest::newRow("65534") << 65534 << quint16(65534);
        QTest::newRow("65535") << 65535 << quint16(0xFFFF);
        QTest::newRow("65536") << 65536 << quint16(0xFFFF);
        QTest::newRow("100000") << 100000 << quint16(0xFFFF);
    }

    void injectedHeader()
    {
        QFETCH(int, length);
        QFETCH(quint16, field);
        QRandomGenerator random{quint32(length)};
        const QByteArray header = randomBytes(random, 256);
        const QByteArray plain = randomBytes(random, length);

        const QByteArray container = withHeader(plain, header, m_table);
        // 258 is the header plus the length field; CFB adds no padding.
        QCOMPARE(container.size(), qsizetype(length) + 258);
        QCOMPARE(container.left(256), header);
        // Lengths of 65535 and more all store 0xFFFF, as the last three rows show; smaller lengths
        // store themselves.
        QCOMPARE(container.mid(256, 2), lengthBytes(field));
        const QByteArray expected =
            opensslCfb(derived(header, m_table, 0), derived(header, m_table, 2), plain);
        QVERIFY(container.mid(258) == expected);

        // Catches the big-data line that Decrypt writes for the large rows; these lines are not
        // checked here.
        LineCapture capture;
        QVERIFY(SimpleEnc::Decrypt(container) == plain);
    }

    void deriveKeySelectors()
    {
        QRandomGenerator random(3);
        const QByteArray header = randomBytes(random, 256);
        // Selector 0 gives the key (shift 0) and selector 1 gives the IV (shift 2).
        unsigned char out[16];
        QCOMPARE(SimpleEnc::deriveKey(0, bytes(header), out, m_table), 0);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 16), derived(header, m_table, 0));
        QCOMPARE(SimpleEnc::deriveKey(1, bytes(header), out, m_table), 0);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 16), derived(header, m_table, 2));

        // The 'u' fill shows that a refused selector returns -1 without writing to out.
        std::fill(out, out + 16, 'u');
        QCOMPARE(SimpleEnc::deriveKey(2, bytes(header), out, m_table), -1);
        QCOMPARE(SimpleEnc::deriveKey(-1, bytes(header), out, m_table), -1);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 16), QByteArray(16, 'u'));
    }

    void roundTripAndLines_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QStringList>("encryptLines");
        QTest::addColumn<QStringList>("decryptLines");
        QTest::newRow("1") << 1 << QStringList() << QStringList();
        QTest::newRow("2049") << 2049 << QStringList() << QStringList();
        // A length of 65535 already stores the field 0xFFFF, so decrypting it logs the big-data
        // line. Encrypt logs its own line only from 65536 bytes up.
        QTest::newRow("65535") << 65535 << QStringList()
                               << QStringList{"SimpleEnc::Decrypt big data"};
        QTest::newRow("65536") << 65536 << QStringList{"SimpleEnc::Encrypt big data 65536"}
                               << QStringList{"SimpleEnc::Decrypt big data"};
    }

    void roundTripAndLines()
    {
        QFETCH(int, length);
        QFETCH(QStringList, encryptLines);
        QFETCH(QStringList, decryptLines);
        QRandomGenerator random{quint32(length)};
        const QByteArray plain = randomBytes(random, length);
        LineCapture capture;
        const QByteArray container = SimpleEnc::Encrypt(plain);
        QCOMPARE(capture.lines(), encryptLines);
        QCOMPARE(container.size(), qsizetype(length) + 258);
        // Cleared between the two calls, so the second comparison holds only what Decrypt wrote.
        g_lines.clear();
        QVERIFY(SimpleEnc::Decrypt(container) == plain);
        QCOMPARE(capture.lines(), decryptLines);
    }

    // Every container draws its own header, so equal plain texts encrypted
    // at once still get different keys.
    void headersAreFresh()
    {
        const QByteArray plain("<PyloVKT_DB Version=\"1.0\"/>");
        const QByteArray first = SimpleEnc::Encrypt(plain);
        const QByteArray second = SimpleEnc::Encrypt(plain);
        QVERIFY(first.left(256) != second.left(256));
        QVERIFY(first.mid(258) != second.mid(258));
        QCOMPARE(SimpleEnc::Decrypt(first), plain);
        QCOMPARE(SimpleEnc::Decrypt(second), plain);
    }

    void encryptEmpty()
    {
        LineCapture capture;
        QVERIFY(SimpleEnc::Encrypt(QByteArray()).isEmpty());
        // An empty input yields no container, and one failure line is written.
        QCOMPARE(capture.lines(), QStringList{"_aes_cfb_encrypt failed"});
    }

    // A table that could pick bytes outside the header is refused by the
    // steps themselves, whatever hands it to them.
    void malformedTable_data()
    {
        QTest::addColumn<QByteArray>("table");
        QByteArray outOfHeader = m_table;
        // Entry 254 plus the IV shift of 2 points at byte 256, one past the end of the header.
        outOfHeader[5] = char(254);
        QByteArray repeated = m_table;
        // A repeated entry is refused just as the tables with 31 and 33 entries are.
        repeated[1] = repeated[0];
        QTest::newRow("short") << m_table.left(31);
        QTest::newRow("long") << m_table + 'x';
        QTest::newRow("entry past the header") << outOfHeader;
        QTest::newRow("repeated entry") << repeated;
    }

    void malformedTable()
    {
        QFETCH(QByteArray, table);
        const QByteArray header(256, 'h');
        // The capture starts after encryptContainer, so only the line from the decrypt step is
        // compared.
        QVERIFY(SimpleEnc::encryptContainer("data", 4, header, table).isEmpty());
        LineCapture capture;
        QVERIFY(SimpleEnc::decryptContent(header.constData(), "data", 4, table).isEmpty());
        QCOMPARE(capture.lines(), QStringList{"_aes_cfb_decrypt failed"});
    }

    // The key table comes from the settings: a stored table keys the
    // container, and only that table reads it back.
    void storedTableIsUsed()
    {
        QByteArray stored;
        for (int i = 0; i < 32; ++i)
            stored.append(char(250 - 7 * i));
        storeKeyTable(stored);
        QCOMPARE(SystemSettings::encryptionKeyTable(), stored);

        const QByteArray plain("<PyloVKT_DB Version=\"1.0\"></PyloVKT_DB>");
        const QByteArray container = SimpleEnc::Encrypt(plain);
        const QByteArray header = container.left(256);
        QCOMPARE(container.mid(258),
                 opensslCfb(derived(header, stored, 0), derived(header, stored, 2), plain));
        QCOMPARE(SimpleEnc::Decrypt(container), plain);

        storeKeyTable(QByteArray());
        // With the setting removed, Decrypt falls back to the built-in table. It returns the
        // stored length but the wrong bytes.
        const QByteArray wrong = SimpleEnc::Decrypt(container);
        QCOMPARE(wrong.size(), plain.size());
        QVERIFY(wrong != plain);
    }

    void decryptShort_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("1") << 1;
        QTest::newRow("257") << 257;
        // 258 bytes are the header and field with no payload, and they are still refused. The 0xFF
        // fill makes the field read 0xFFFF, so even the big-data path must refuse these sizes, and
        // write no line.
        QTest::newRow("258") << 258;
    }

    void decryptShort()
    {
        QFETCH(int, size);
        const QByteArray container(size, char(0xFF));
        LineCapture capture;
        QVERIFY(SimpleEnc::Decrypt(container).isEmpty());
        QVERIFY(SimpleEnc::DecryptPasswordResetFile(container).isEmpty());
        QCOMPARE(capture.lines(), QStringList());
    }

    void decryptLengthMismatch_data()
    {
        QTest::addColumn<int>("cipherLength");
        QTest::addColumn<quint16>("field");
        QTest::newRow("field one more") << 10 << quint16(11);
        QTest::newRow("field one less") << 10 << quint16(9);
        // Three bytes with a field of 0 show that zero gets no special treatment.
        QTest::newRow("field zero") << 3 << quint16(0);
        // Only 0xFFFF skips the length check; 65534 with 70000 bytes is still a mismatch.
        QTest::newRow("field 65534") << 70000 << quint16(65534);
    }

    void decryptLengthMismatch()
    {
        QFETCH(int, cipherLength);
        QFETCH(quint16, field);
        QByteArray container = withHeader(QByteArray(cipherLength, 'p'), QByteArray(256, 'h'), m_table);
        container.replace(256, 2, lengthBytes(field));
        LineCapture capture;
        QVERIFY(SimpleEnc::Decrypt(container).isEmpty());
        QCOMPARE(capture.lines(),
                 QStringList{QStringLiteral("SimpleEnc::Decrypt check len failed, input size %1 "
                                            "internal data size %2")
                                 .arg(cipherLength)
                                 .arg(field)});
    }

    // Foreign bytes decrypt to wrong bytes of the right length and no
    // error; the caller's parsing rejects them.
    void foreignInput()
    {
        QRandomGenerator random(11);
        QByteArray foreign = randomBytes(random, 300);
        // 300 - 258 leaves 42 payload bytes, so the field matches and Decrypt has nothing to
        // reject.
        foreign.replace(256, 2, lengthBytes(42));
        LineCapture capture;
        QCOMPARE(SimpleEnc::Decrypt(foreign).size(), 42);
        QCOMPARE(capture.lines(), QStringList());
    }

    void truncatedBigContainer()
    {
        QRandomGenerator random(12);
        const QByteArray plain = randomBytes(random, 70000);
        const QByteArray container = SimpleEnc::Encrypt(plain);
        LineCapture capture;
        // The field is 0xFFFF, so the length is not checked. CFB decrypts any prefix on its own,
        // so 40000 cipher bytes give the first 40000 plain bytes.
        const QByteArray shorter = SimpleEnc::Decrypt(container.left(258 + 40000));
        QVERIFY(shorter == plain.left(40000));
        QCOMPARE(capture.lines(), QStringList{"SimpleEnc::Decrypt big data"});
    }

    void passwordResetFile_data()
    {
        QTest::addColumn<quint16>("count");
        QTest::addColumn<int>("cipherLength");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("1 entry, 17 bytes") << quint16(1) << 17 << true;
        QTest::newRow("2 entries, 35 bytes") << quint16(2) << 35 << true;
        QTest::newRow("40 entries") << quint16(40) << 719 << true;
        QTest::newRow("1 entry, 16 bytes") << quint16(1) << 16 << false;
        QTest::newRow("1 entry, 18 bytes") << quint16(1) << 18 << false;
        QTest::newRow("2 entries, 34 bytes") << quint16(2) << 34 << false;
        QTest::newRow("2 entries, 36 bytes") << quint16(2) << 36 << false;
        // No entries means an expected size of 18 * 0 - 1 = -1, which no length can match.
        QTest::newRow("0 entries") << quint16(0) << 1 << false;
        // A count of 0xFFFF expects 18 * 65535 - 1 = 1179629 bytes, so 100 bytes fail. Unlike an
        // ordinary container, a reset file gives 0xFFFF no exemption.
        QTest::newRow("0xFFFF is a count") << quint16(0xFFFF) << 100 << false;
    }

    void passwordResetFile()
    {
        QFETCH(quint16, count);
        QFETCH(int, cipherLength);
        QFETCH(bool, accepted);
        const QByteArray plain =
            accepted ? resetEntries(count) : QByteArray(cipherLength, 'x');
        QCOMPARE(plain.size(), cipherLength);
        const QByteArray container = resetContainer(plain, count);
        LineCapture capture;
        const QByteArray result = SimpleEnc::DecryptPasswordResetFile(container);
        if (accepted) {
            QCOMPARE(result, plain);
            QCOMPARE(result.split(',').size(), int(count));
            QCOMPARE(capture.lines(), QStringList());
        } else {
            QVERIFY(result.isEmpty());
            // The expected size is computed in 64 bits, so a count of 0 shows -1 in the line.
            QCOMPARE(capture.lines(),
                     QStringList{QStringLiteral("SimpleEnc::DecryptPasswordResetFile check len "
                                                "failed, input size %1 internal data size %2")
                                     .arg(cipherLength)
                                     .arg(18 * qint64(count) - 1)});
        }
    }

    void writtenResetFileReadsBack_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("one entry") << 1;
        QTest::newRow("three entries") << 3;
        QTest::newRow("300 entries") << 300;
    }

    void writtenResetFileReadsBack()
    {
        QFETCH(int, count);
        QList<QByteArray> entries;
        for (int i = 0; i < count; ++i)
            entries << QByteArray("0A:1B:2C:3D:4E:") + QByteArray::number(10 + i % 90);
        const QByteArray container = SimpleEnc::EncryptPasswordResetFile(entries);
        // Each entry is 15 bytes plus a two-digit number from 10 to 99, 17 bytes in all. One entry
        // gives 275 bytes and 300 entries give 5657.
        QCOMPARE(container.size(), 258 + 18 * count - 1);
        QCOMPARE(SimpleEnc::DecryptPasswordResetFile(container), entries.join(','));
        // A reset file is no ordinary container.
        QVERIFY(SimpleEnc::Decrypt(container).isEmpty());
    }

    void resetFileWriterRefusesMalformedEntries_data()
    {
        QTest::addColumn<QList<QByteArray>>("entries");
        QTest::newRow("none") << QList<QByteArray>();
        // Every entry must be exactly 17 bytes with no comma; 16 and 18 bytes are both refused.
        QTest::newRow("short entry") << QList<QByteArray>{"0A:1B:2C:3D:4E:5"};
        QTest::newRow("long entry") << QList<QByteArray>{"0A:1B:2C:3D:4E:5F:"};
        QTest::newRow("comma inside")
            << QList<QByteArray>{"0A:1B:2C:3D:4E:5F", "0A,1B:2C:3D:4E:5F"};
        // 0x10000 entries are one more than the 16-bit count field can hold.
        QTest::newRow("too many") << QList<QByteArray>(0x10000, "0A:1B:2C:3D:4E:5F");
    }

    void resetFileWriterRefusesMalformedEntries()
    {
        QFETCH(QList<QByteArray>, entries);
        QVERIFY(SimpleEnc::EncryptPasswordResetFile(entries).isEmpty());
    }

    void ordinaryContainerIsNoResetFile()
    {
        // An ordinary container stores its length in the field, which never equals 18n - 1 for
        // these sizes: 17 bytes store 17, but a reset file of that size would need 305. The
        // capture keeps the failure lines out of the log.
        for (int n : {1, 17, 35, 1000}) {
            const QByteArray container = SimpleEnc::Encrypt(QByteArray(n, 'a'));
            LineCapture capture;
            QVERIFY(SimpleEnc::DecryptPasswordResetFile(container).isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(TestSimpleEnc)
#include "tst_simpleenc.moc"
