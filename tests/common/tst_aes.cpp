/*
 * Tests the project's AES routines, which cover the key schedules, single blocks, the ECB, CBC,
 * CFB, OFB and CTR modes, the CFB wrappers and an alignment check. They are tested against fixed
 * reference vectors and against OpenSSL's EVP cipher run in a single call. `runMode` is the shared
 * driver: it keys a fresh `AesContext` and runs one mode in place on a copy, while
 * `opensslEncrypt` supplies the reference for the stream modes. The tests also check the side
 * state the routines leave behind: the IV or counter buffer for the next call, `context.position`
 * inside a partial block, and `g_increments`, which counts counter steps. Error paths expect a
 * result of 1, or -1 from the wrappers, with buffers left unchanged.
 */
#include "common/Aes.h"
#include "tests/common/RandomBytes.h"

#include <QRandomGenerator>
#include <QtTest>

#include <openssl/evp.h>

#include <cstring>

namespace {
// Read-only byte view for the C-style inputs; no copy is made.
const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

unsigned char *bytes(QByteArray &data)
{
    // `data()` detaches a shared array first, so writing through this pointer never changes
    // another `QByteArray` that shared the same data, such as the input copied into `out` in
    // `runMode`.
    return reinterpret_cast<unsigned char *>(data.data());
}

// Big-endian increment of the whole 128-bit block, as the published CTR
// examples and OpenSSL count.
int g_increments = 0;
// Adds one to the last byte; a byte that wraps to zero carries into the byte before it, and the
// loop stops at the first byte that does not wrap, so `...00ff` becomes `...0100` and a block of
// all `ff` wraps to all zero. `g_increments` lets tests see how often the library asked for a new
// counter block.
void incrementCounter(unsigned char *counter)
{
    ++g_increments;
    for (int i = 15; i >= 0 && ++counter[i] == 0; --i) {
    }
}

// Four 16-byte blocks shared by the mode tests; their first 40 or 37 bytes also serve the
// uneven-length and split tests.
const QByteArray kNistPlain = QByteArray::fromHex(
    "6bc1bee22e409f96e93d7e117393172a"
    "ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710");
const QByteArray kNistIv = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
// Starting counter for the CTR rows; every other mode starts from `kNistIv`.
const QByteArray kNistCounter = QByteArray::fromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
const QByteArray kKey128 = QByteArray::fromHex("2b7e151628aed2a6abf7158809cf4f3c");
const QByteArray kKey192 = QByteArray::fromHex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b");
const QByteArray kKey256 =
    QByteArray::fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");

// Passed through test data as `int` and cast back.
enum class Mode { Ecb, Cbc, Cfb, Ofb, Ctr };

// Runs one mode over `input` with a fresh context; returns the output or a
// null array when the operation fails.
QByteArray runMode(Mode mode, bool encrypt, const QByteArray &key, QByteArray iv,
                   const QByteArray &input)
{
    AesContext context;
    // Only ECB and CBC decryption run the inverse cipher and need the decrypt schedule; CFB, OFB
    // and CTR decrypt with the forward cipher and keep the encrypt schedule.
    const bool decryptSchedule = !encrypt && (mode == Mode::Ecb || mode == Mode::Cbc);
    const int keyResult = decryptSchedule ? aesSetDecryptKey(bytes(key), int(key.size()), &context)
                                          : aesSetEncryptKey(bytes(key), int(key.size()), &context);
    // A refused key gives a null array, which fails any comparison with non-empty expected output.
    if (keyResult != 0)
        return {};
    // The same pointer is passed as input and output below, so every mode is tested in place; the
    // detach in `bytes` keeps `input` intact.
    QByteArray out = input; // in place: output buffer is the input buffer
    const std::size_t n = std::size_t(out.size());
    // Starts as failure, so a mode value not handled by the switch yields a null result.
    int result = 1;
    switch (mode) {
    case Mode::Ecb:
        result = encrypt ? aesEcbEncrypt(bytes(out), bytes(out), n, &context)
                         : aesEcbDecrypt(bytes(out), bytes(out), n, &context);
        break;
    case Mode::Cbc:
        result = encrypt ? aesCbcEncrypt(bytes(out), bytes(out), n, bytes(iv), &context)
                         : aesCbcDecrypt(bytes(out), bytes(out), n, bytes(iv), &context);
        break;
    case Mode::Cfb:
        result = encrypt ? aesCfbEncrypt(bytes(out), bytes(out), n, bytes(iv), &context)
                         : aesCfbDecrypt(bytes(out), bytes(out), n, bytes(iv), &context);
        break;
    case Mode::Ofb:
        result = aesOfbCrypt(bytes(out), bytes(out), n, bytes(iv), &context);
        break;
    case Mode::Ctr:
        // The test's own incrementer decides how the counter advances, which is what the OpenSSL
        // comparisons rely on.
        result = aesCtrCrypt(bytes(out), bytes(out), n, bytes(iv), incrementCounter, &context);
        break;
    }
    return result == 0 ? out : QByteArray();
}

// A key of 16 bytes picks the 128-bit cipher and 24 the 192-bit one; any other size picks 256. Any
// mode other than CFB or OFB gets CTR, so only stream modes belong here.
const EVP_CIPHER *opensslCipher(Mode mode, int keySize)
{
    if (mode == Mode::Cfb)
        return keySize == 16 ? EVP_aes_128_cfb128() : keySize == 24 ? EVP_aes_192_cfb128()
                                                                    : EVP_aes_256_cfb128();
    if (mode == Mode::Ofb)
        return keySize == 16 ? EVP_aes_128_ofb() : keySize == 24 ? EVP_aes_192_ofb()
                                                                 : EVP_aes_256_ofb();
    return keySize == 16 ? EVP_aes_128_ctr() : keySize == 24 ? EVP_aes_192_ctr()
                                                             : EVP_aes_256_ctr();
}

QByteArray opensslEncrypt(Mode mode, const QByteArray &key, const QByteArray &iv,
                          const QByteArray &plain)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    QByteArray out(plain.size(), Qt::Uninitialized);
    int written = 0;
    // One update over the whole input, with no final step; the size check below turns any
    // shortfall into a null result.
    const bool ok = EVP_EncryptInit_ex(ctx, opensslCipher(mode, int(key.size())), nullptr,
                                       bytes(key), bytes(iv)) == 1
                 && EVP_EncryptUpdate(ctx, bytes(out), &written, bytes(plain),
                                      int(plain.size())) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok && written == plain.size() ? out : QByteArray();
}
}

class TestAes : public QObject
{
    Q_OBJECT

private slots:
    // Each key is given once as a byte length and once as a bit length, and both must select the
    // same schedule; the 16- and 24-byte keys are prefixes of the one 32-byte key.
    void fips197_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<int>("keyLength");
        QTest::addColumn<QByteArray>("cipher");
        const QByteArray key32 =
            QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
        const QByteArray c128 = QByteArray::fromHex("69c4e0d86a7b0430d8cdb78070b4c55a");
        const QByteArray c192 = QByteArray::fromHex("dda97ca4864cdfe06eaf70a0ec0d7191");
        const QByteArray c256 = QByteArray::fromHex("8ea2b7ca516745bfeafc49904b496089");
        QTest::newRow("128 in bytes") << key32.left(16) << 16 << c128;
        QTest::newRow("128 in bits") << key32.left(16) << 128 << c128;
        QTest::newRow("192 in bytes") << key32.left(24) << 24 << c192;
        QTest::newRow("192 in bits") << key32.left(24) << 192 << c192;
        QTest::newRow("256 in bytes") << key32 << 32 << c256;
        QTest::newRow("256 in bits") << key32 << 256 << c256;
    }

    void fips197()
    {
        QFETCH(QByteArray, key);
        QFETCH(int, keyLength);
        QFETCH(QByteArray, cipher);
        const QByteArray plain = QByteArray::fromHex("00112233445566778899aabbccddeeff");

        AesContext enc;
        QCOMPARE(aesSetEncryptKey(bytes(key), keyLength, &enc), 0);
        // Expected `roundMarker` is 16 times (key words + 6): 16 bytes give 16 × (4 + 6) = 160, 24
        // give 192 and 32 give 224.
        QCOMPARE(int(enc.roundMarker), 16 * (int(key.size()) / 4 + 6));
        QCOMPARE(int(enc.hardware), 0);
        QCOMPARE(int(enc.position), 0);
        QByteArray block = plain;
        // In place, on one block.
        QCOMPARE(aesEncryptBlock(bytes(block), bytes(block), &enc), 0);
        QCOMPARE(block, cipher);

        AesContext dec;
        QCOMPARE(aesSetDecryptKey(bytes(key), keyLength, &dec), 0);
        // Decrypting the ciphertext in place with the separately built decrypt schedule must
        // return the plaintext.
        QCOMPARE(aesDecryptBlock(bytes(block), bytes(block), &dec), 0);
        QCOMPARE(block, plain);
    }

    void nistModes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("cipher");
        auto row = [](const char *name, Mode mode, const QByteArray &key, const char *hex) {
            QTest::newRow(name) << int(mode) << key << QByteArray::fromHex(hex);
        };
        row("ECB-128", Mode::Ecb, kKey128,
            "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
            "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4");
        row("ECB-192", Mode::Ecb, kKey192,
            "bd334f1d6e45f25ff712a214571fa5cc974104846d0ad3ad7734ecb3ecee4eef"
            "ef7afd2270e2e60adce0ba2face6444e9a4b41ba738d6c72fb16691603c18e0e");
        row("ECB-256", Mode::Ecb, kKey256,
            "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
            "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7");
        row("CBC-128", Mode::Cbc, kKey128,
            "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
            "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
        row("CBC-192", Mode::Cbc, kKey192,
            "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
            "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd");
        row("CBC-256", Mode::Cbc, kKey256,
            "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
            "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");
        row("CFB128-128", Mode::Cfb, kKey128,
            "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
            "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6");
        row("CFB128-192", Mode::Cfb, kKey192,
            "cdc80d6fddf18cab34c25909c99a417467ce7f7f81173621961a2b70171d3d7a"
            "2e1e8a1dd59b88b1c8e60fed1efac4c9c05f9f9ca9834fa042ae8fba584b09ff");
        row("CFB128-256", Mode::Cfb, kKey256,
            "dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407b"
            "df10132415e54b92a13ed0a8267ae2f975a385741ab9cef82031623d55b1e471");
        row("OFB-128", Mode::Ofb, kKey128,
            "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"
            "9740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e");
        row("OFB-192", Mode::Ofb, kKey192,
            "cdc80d6fddf18cab34c25909c99a4174fcc28b8d4c63837c09e81700c1100401"
            "8d9a9aeac0f6596f559c6d4daf59a5f26d9f200857ca6c3e9cac524bd9acc92a");
        row("OFB-256", Mode::Ofb, kKey256,
            "dc7e84bfda79164b7ecd8486985d38604febdc6740d20b3ac88f6ad82a4fb08d"
            "71ab47a086e86eedf39d1c5bba97c4080126141d67f37be8538f5a8be740e484");
        row("CTR-128", Mode::Ctr, kKey128,
            "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
            "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee");
        row("CTR-192", Mode::Ctr, kKey192,
            "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
            "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050");
        row("CTR-256", Mode::Ctr, kKey256,
            "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
            "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6");
    }

    // Both directions, in place, with the IV or counter buffer left where
    // the next call would continue.
    void nistModes()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, cipher);
        const Mode m = Mode(mode);
        // `iv` is passed by value to `runMode`, so both directions start from the same value even
        // though the library overwrites its buffer.
        const QByteArray iv = m == Mode::Ctr ? kNistCounter : kNistIv;
        QCOMPARE(runMode(m, true, key, iv, kNistPlain), cipher);
        QCOMPARE(runMode(m, false, key, iv, cipher), kNistPlain);
    }

    // After 64 bytes of CBC, the IV buffer must hold the last ciphertext block so a following call
    // chains on; input and output are separate buffers here.
    void cbcLeavesLastCipherBlockAsIv()
    {
        AesContext context;
        QCOMPARE(aesSetEncryptKey(bytes(kKey128), 16, &context), 0);
        QByteArray iv = kNistIv;
        QByteArray out(kNistPlain.size(), '\0');
        QCOMPARE(aesCbcEncrypt(bytes(kNistPlain), bytes(out), 64, bytes(iv), &context), 0);
        QCOMPARE(iv, out.right(16));
    }

    // Lengths that are neither 16, 24 or 32 bytes nor 128, 192 or 256 bits, including zero, a
    // negative value, 64 and 512.
    void refusedKeyLength_data()
    {
        QTest::addColumn<int>("keyLength");
        QTest::newRow("20") << 20;
        QTest::newRow("0") << 0;
        QTest::newRow("-16") << -16;
        QTest::newRow("64") << 64;
        QTest::newRow("512") << 512;
    }

    void refusedKeyLength()
    {
        QFETCH(int, keyLength);
        // Sixty-four bytes, so even the largest length a setup might read stays inside the buffer.
        const QByteArray key(64, 'k');
        AesContext context;
        // The `0xA5` pattern makes any write by a refused key setup show up in the `memcmp`.
        std::memset(&context, 0xA5, sizeof context);
        AesContext untouched = context;
        QCOMPARE(aesSetEncryptKey(bytes(key), keyLength, &context), 1);
        QCOMPARE(aesSetDecryptKey(bytes(key), keyLength, &context), 1);
        QVERIFY(std::memcmp(&context, &untouched, sizeof context) == 0);

        QByteArray iv = kNistIv;
        QByteArray out(32, 'o');
        // The wrappers take the raw key and length and report refusal with -1, touching neither
        // `out` nor `iv`.
        QCOMPARE(_aes_cfb_encrypt(bytes(kNistPlain), bytes(out), 32, bytes(iv), bytes(key), keyLength),
                 -1);
        QCOMPARE(_aes_cfb_decrypt(bytes(kNistPlain), bytes(out), 32, bytes(iv), bytes(key), keyLength),
                 -1);
        QCOMPARE(out, QByteArray(32, 'o'));
        QCOMPARE(iv, kNistIv);
    }

    // A zeroed context has never been keyed; every entry point must return 1 and leave the buffer
    // as it was.
    void unkeyedContextFails()
    {
        AesContext context;
        std::memset(&context, 0, sizeof context);
        QByteArray iv = kNistIv;
        QByteArray buffer = kNistPlain;
        unsigned char *p = bytes(buffer);
        QCOMPARE(aesEncryptBlock(p, p, &context), 1);
        QCOMPARE(aesDecryptBlock(p, p, &context), 1);
        QCOMPARE(aesEcbEncrypt(p, p, 64, &context), 1);
        QCOMPARE(aesEcbDecrypt(p, p, 64, &context), 1);
        QCOMPARE(aesCbcEncrypt(p, p, 64, bytes(iv), &context), 1);
        QCOMPARE(aesCbcDecrypt(p, p, 64, bytes(iv), &context), 1);
        QCOMPARE(aesCfbEncrypt(p, p, 64, bytes(iv), &context), 1);
        QCOMPARE(aesCfbDecrypt(p, p, 64, bytes(iv), &context), 1);
        QCOMPARE(aesOfbCrypt(p, p, 64, bytes(iv), &context), 1);
        QCOMPARE(aesCtrCrypt(p, p, 64, bytes(iv), incrementCounter, &context), 1);
        QCOMPARE(buffer, kNistPlain);
    }

    // Seventeen bytes is not a whole number of 16-byte blocks, so ECB and CBC must refuse with 1
    // and write neither the output nor the IV; the input points into 64 bytes, so all 17 bytes
    // exist.
    void blockModesNeedWholeBlocks()
    {
        AesContext context;
        QCOMPARE(aesSetEncryptKey(bytes(kKey128), 16, &context), 0);
        QByteArray iv = kNistIv;
        QByteArray out(17, 'o');
        const unsigned char *in = bytes(kNistPlain);
        QCOMPARE(aesEcbEncrypt(in, bytes(out), 17, &context), 1);
        QCOMPARE(aesEcbDecrypt(in, bytes(out), 17, &context), 1);
        QCOMPARE(aesCbcEncrypt(in, bytes(out), 17, bytes(iv), &context), 1);
        QCOMPARE(aesCbcDecrypt(in, bytes(out), 17, bytes(iv), &context), 1);
        QCOMPARE(out, QByteArray(17, 'o'));
        QCOMPARE(iv, kNistIv);
    }

    // Split points at a block boundary, inside the first block, after one byte, and a zero-length
    // first call.
    void cfbSplitsWithOneContext_data()
    {
        QTest::addColumn<int>("first");
        QTest::newRow("16 + 24") << 16;
        QTest::newRow("10 + 30") << 10;
        QTest::newRow("1 + 39") << 1;
        QTest::newRow("0 + 40") << 0;
    }

    void cfbSplitsWithOneContext()
    {
        QFETCH(int, first);
        const QByteArray plain = kNistPlain.left(40);
        const QByteArray whole = runMode(Mode::Cfb, true, kKey128, kNistIv, plain);
        QCOMPARE(whole.size(), 40);

        AesContext context;
        QCOMPARE(aesSetEncryptKey(bytes(kKey128), 16, &context), 0);
        QByteArray iv = kNistIv;
        QByteArray out(40, '\0');
        QCOMPARE(aesCfbEncrypt(bytes(plain), bytes(out), std::size_t(first), bytes(iv), &context), 0);
        // `position` is the offset within the current feedback block: a split at 16 gives 0, at 10
        // gives 10, at 1 gives 1, and at 0 gives 0.
        QCOMPARE(int(context.position), first % 16);
        // The second call continues with the same context and IV buffer and must reproduce the
        // single-call result.
        QCOMPARE(aesCfbEncrypt(bytes(plain) + first, bytes(out) + first, std::size_t(40 - first),
                               bytes(iv), &context), 0);
        QCOMPARE(out, whole);

        // Re-keying restarts `position` at 0, and the IV is reset, so decryption starts at the
        // beginning of a block.
        QCOMPARE(aesSetEncryptKey(bytes(kKey128), 16, &context), 0);
        iv = kNistIv;
        QByteArray back(40, '\0');
        QCOMPARE(aesCfbDecrypt(bytes(out), bytes(back), std::size_t(first), bytes(iv), &context), 0);
        QCOMPARE(aesCfbDecrypt(bytes(out) + first, bytes(back) + first, std::size_t(40 - first),
                               bytes(iv), &context), 0);
        QCOMPARE(back, plain);
    }

    void cfbWrappersSplitAtBlocks()
    {
        const QByteArray plain = kNistPlain.left(40);
        const QByteArray whole = runMode(Mode::Cfb, true, kKey128, kNistIv, plain);

        QByteArray iv = kNistIv;
        QByteArray out(40, '\0');
        QCOMPARE(_aes_cfb_encrypt(bytes(plain), bytes(out), 16, bytes(iv), bytes(kKey128), 16), 0);
        // The key length here is 128 in bits for the same 16-byte key; because the split falls on
        // a block boundary, a fresh wrapper context still matches the single call.
        QCOMPARE(_aes_cfb_encrypt(bytes(plain) + 16, bytes(out) + 16, 24, bytes(iv), bytes(kKey128), 128),
                 0);
        QCOMPARE(out, whole);

        iv = kNistIv;
        QByteArray back(40, '\0');
        QCOMPARE(_aes_cfb_decrypt(bytes(out), bytes(back), 16, bytes(iv), bytes(kKey128), 16), 0);
        QCOMPARE(_aes_cfb_decrypt(bytes(out) + 16, bytes(back) + 16, 24, bytes(iv), bytes(kKey128), 16),
                 0);
        QCOMPARE(back, plain);
    }

    // Each wrapper call starts a fresh context, so a split inside a block
    // begins a new feedback block from the partly updated register.
    void cfbWrappersSplitInsideBlock()
    {
        const QByteArray plain = kNistPlain.left(40);
        const QByteArray whole = runMode(Mode::Cfb, true, kKey128, kNistIv, plain);

        QByteArray iv = kNistIv;
        QByteArray out(40, '\0');
        QCOMPARE(_aes_cfb_encrypt(bytes(plain), bytes(out), 10, bytes(iv), bytes(kKey128), 16), 0);
        QCOMPARE(out.left(10), whole.left(10));
        // After 10 bytes, the first 10 bytes of the register equal the ciphertext produced so far.
        QCOMPARE(iv.left(10), whole.left(10));
        const QByteArray registerAfterFirst = iv;
        QCOMPARE(_aes_cfb_encrypt(bytes(plain) + 10, bytes(out) + 10, 30, bytes(iv), bytes(kKey128), 16),
                 0);
        // The second call matches OpenSSL starting afresh from that partly updated register, so it
        // must differ from the continuous stream.
        QCOMPARE(out.mid(10),
                 opensslEncrypt(Mode::Cfb, kKey128, registerAfterFirst, plain.mid(10)));
        QVERIFY(out.mid(10) != whole.mid(10));
    }

    void cfbPositionAndReset()
    {
        AesContext context;
        QCOMPARE(aesSetEncryptKey(bytes(kKey128), 16, &context), 0);
        QByteArray iv = kNistIv;
        QByteArray out(5, '\0');
        // Five bytes into a block leaves `position` at 5.
        QCOMPARE(aesCfbEncrypt(bytes(kNistPlain), bytes(out), 5, bytes(iv), &context), 0);
        QCOMPARE(int(context.position), 5);
        QCOMPARE(aesModeReset(&context), 0);
        QCOMPARE(int(context.position), 0);
        // Re-keying after a partial use also restarts `position` at 0, just as `aesModeReset`
        // does.
        QCOMPARE(aesSetEncryptKey(bytes(kKey128), 16, &context), 0);
        QCOMPARE(aesCfbEncrypt(bytes(kNistPlain), bytes(out), 5, bytes(iv), &context), 0);
        QCOMPARE(aesSetEncryptKey(bytes(kKey128), 16, &context), 0);
        QCOMPARE(int(context.position), 0);
    }

    // Trace over 37 bytes: 20 bytes use the first counter block and 4 bytes of a second, which
    // takes one step and leaves `position` 4. The next 12 bytes finish that block with no step,
    // leaving `position` 16 rather than 0. Zero bytes change nothing. The last 5 bytes need a new
    // block, giving a second step and `position` 5.
    void ctrStreamPosition()
    {
        const QByteArray plain = kNistPlain.left(37);
        const QByteArray whole = runMode(Mode::Ctr, true, kKey128, kNistCounter, plain);
        AesContext context;
        QCOMPARE(aesSetEncryptKey(bytes(kKey128), 16, &context), 0);
        QByteArray counter = kNistCounter;
        QByteArray out(37, '\0');

        g_increments = 0;
        QCOMPARE(aesCtrCrypt(bytes(plain), bytes(out), 20, bytes(counter), incrementCounter, &context), 0);
        QCOMPARE(g_increments, 1);
        QCOMPARE(int(context.position), 4);

        QCOMPARE(aesCtrCrypt(bytes(plain) + 20, bytes(out) + 20, 12, bytes(counter), incrementCounter,
                             &context), 0);
        QCOMPARE(g_increments, 1);
        QCOMPARE(int(context.position), 16);

        QCOMPARE(aesCtrCrypt(bytes(plain) + 32, bytes(out) + 32, 0, bytes(counter), incrementCounter,
                             &context), 0);
        QCOMPARE(g_increments, 1);
        QCOMPARE(int(context.position), 16);

        QCOMPARE(aesCtrCrypt(bytes(plain) + 32, bytes(out) + 32, 5, bytes(counter), incrementCounter,
                             &context), 0);
        QCOMPARE(g_increments, 2);
        QCOMPARE(int(context.position), 5);
        QCOMPARE(out, whole);
    }

    void ctrLongInputCrossesBatches()
    {
        QRandomGenerator random(7);
        const QByteArray key = randomBytes(random, 32);
        // The low bytes sit just below two carries: `fffffe` becomes `ffffff`, then `01000000`, so
        // carries across byte boundaries must match OpenSSL.
        const QByteArray counter = QByteArray::fromHex("00000000000000000000000000fffffe");
        const QByteArray plain = randomBytes(random, 1000);
        g_increments = 0;
        QCOMPARE(runMode(Mode::Ctr, true, key, counter, plain),
                 opensslEncrypt(Mode::Ctr, key, counter, plain));
        // 1000 bytes span 62 whole blocks plus 8 bytes, 63 blocks in all; every block after the
        // first needs one step, giving 62, which is 1000 / 16 in integer division.
        QCOMPARE(g_increments, 1000 / 16);
    }

    // Random keys of every size, random lengths and random split points,
    // against OpenSSL's one-call result.
    void streamModesAgainstOpenssl_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("CFB") << int(Mode::Cfb);
        QTest::newRow("OFB") << int(Mode::Ofb);
        QTest::newRow("CTR") << int(Mode::Ctr);
    }

    void streamModesAgainstOpenssl()
    {
        QFETCH(int, mode);
        const Mode m = Mode(mode);
        // A fixed seed that differs for each mode, so a failure repeats exactly.
        QRandomGenerator random(20240601 + quint32(mode));
        const int keySizes[] = {16, 24, 32};
        // The rounds cycle through key sizes of 16, 24 and 32 bytes, with lengths from 0 to 299;
        // an empty input skips the piece loop.
        for (int round = 0; round < 150; ++round) {
            const QByteArray key = randomBytes(random, keySizes[round % 3]);
            const QByteArray iv = randomBytes(random, 16);
            const QByteArray plain = randomBytes(random, random.bounded(0, 300));
            const QByteArray expected = opensslEncrypt(m, key, iv, plain);
            QCOMPARE(expected.size(), plain.size());

            AesContext context;
            QCOMPARE(aesSetEncryptKey(bytes(key), int(key.size()), &context), 0);
            QByteArray ivBuffer = iv;
            QByteArray out = plain;
            int done = 0;
            while (done < plain.size()) {
                // Each piece takes from 1 byte up to all that remain, so random splits are fed
                // through one context and one IV buffer.
                const int piece = random.bounded(1, plain.size() - done + 1);
                unsigned char *p = bytes(out) + done;
                const std::size_t n = std::size_t(piece);
                const int result = m == Mode::Cfb ? aesCfbEncrypt(p, p, n, bytes(ivBuffer), &context)
                                 : m == Mode::Ofb ? aesOfbCrypt(p, p, n, bytes(ivBuffer), &context)
                                                  : aesCtrCrypt(p, p, n, bytes(ivBuffer),
                                                                incrementCounter, &context);
                QCOMPARE(result, 0);
                done += piece;
            }
            // Compared as hex so a failure prints readable bytes.
            QCOMPARE(out.toHex(), expected.toHex());

            if (m == Mode::Cfb) {
                QCOMPARE(aesSetEncryptKey(bytes(key), int(key.size()), &context), 0);
                ivBuffer = iv;
                // For CFB, also decrypt in two pieces at a random split from 0 to the full length,
                // including the empty and whole ends.
                const int split = plain.isEmpty() ? 0 : random.bounded(plain.size() + 1);
                QByteArray back = expected;
                unsigned char *p = bytes(back);
                QCOMPARE(aesCfbDecrypt(p, p, std::size_t(split), bytes(ivBuffer), &context), 0);
                QCOMPARE(aesCfbDecrypt(p + split, p + split, std::size_t(back.size() - split),
                                       bytes(ivBuffer), &context), 0);
                QCOMPARE(back, plain);
            }
        }
    }

    // Expected results: 4, 5, 8 and 16 give 0; 0, 3 and 17 give 1.
    void alignment_data()
    {
        QTest::addColumn<unsigned int>("n");
        QTest::addColumn<int>("result");
        QTest::newRow("3") << 3u << 1;
        QTest::newRow("4") << 4u << 0;
        QTest::newRow("5") << 5u << 0;
        QTest::newRow("8") << 8u << 0;
        QTest::newRow("16") << 16u << 0;
        QTest::newRow("17") << 17u << 1;
        QTest::newRow("0") << 0u << 1;
    }

    void alignment()
    {
        QFETCH(unsigned int, n);
        QFETCH(int, result);
        QCOMPARE(aesTestAlignment(n), result);
    }
};

QTEST_GUILESS_MAIN(TestAes)
#include "tst_aes.moc"
