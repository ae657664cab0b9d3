/*
 * Builds and opens the header-prefixed AES containers. The public calls check sizes and length
 * fields, encryptContainer and decryptContent derive key and IV from the header through deriveKey,
 * and cfbInPieces runs the cipher. Encrypt and EncryptPasswordResetFile take a fresh random header
 * on each call. All four read the key table from the system settings, so writer and reader must
 * share it.
 */
#include "common/SimpleEnc.h"

#include "common/Aes.h"
#include "common/Md5.h"
#include "common/SystemSettings.h"

#include <QDebug>

#include <openssl/rand.h>

#include <algorithm>

namespace {
constexpr qsizetype kPieceSize = 1024;
constexpr int kAesKeyLength = 16;
constexpr int kSelectorKey = 0;
constexpr int kSelectorIv = 1;
constexpr quint16 kLengthToEnd = 0xFFFF;
constexpr int kResetEntryStride = 18; // 17 characters and a comma

const unsigned char *bytes(const char *data)
{
    return reinterpret_cast<const unsigned char *>(data);
}

// Reads the big-endian field at offsets 256 and 257; callers first check that the container is
// longer than kPrefixSize.
quint16 lengthField(const QByteArray &container)
{
    return quint16(quint8(container[256]) << 8 | quint8(container[257]));
}

using CfbWrapper = int (*)(const unsigned char *, unsigned char *, std::size_t, unsigned char *,
                           const unsigned char *, int);

// Runs one CFB stream through the one-call wrapper in pieces whose
// boundaries fall on blocks, so the result equals one pass.
bool cfbInPieces(CfbWrapper wrapper, const char *in, char *out, qsizetype length,
                 unsigned char *iv, const unsigned char *key)
{
    for (qsizetype offset = 0; offset < length; offset += kPieceSize) {
        // A 1024-byte piece is 64 AES blocks of 16 bytes; 2500 bytes go through as 1024, 1024 and
        // 452, and only the last piece is partial.
        const qsizetype piece = std::min(kPieceSize, length - offset);
        if (wrapper(bytes(in + offset), reinterpret_cast<unsigned char *>(out + offset),
                    std::size_t(piece), iv, key, kAesKeyLength) != 0)
            return false;
    }
    return true;
}
} // namespace

QByteArray SimpleEnc::Encrypt(const QByteArray &plain)
{
    if (plain.size() > 65535)
        qDebug() << "SimpleEnc::Encrypt big data" << plain.size();
    QByteArray container;
    // An empty input gives no container, so the failure log below also fires for it.
    if (!plain.isEmpty())
        container = encryptContainer(plain.constData(), plain.size(), randomHeader(),
                                     SystemSettings::encryptionKeyTable());
    if (container.isEmpty())
        qDebug() << "_aes_cfb_encrypt failed";
    return container;
}

QByteArray SimpleEnc::Decrypt(const QByteArray &container)
{
    // A container that holds only the prefix, or less, is rejected, so no container decrypts to an
    // empty result.
    if (container.size() <= kPrefixSize)
        return {};
    const qsizetype cipherLength = container.size() - kPrefixSize;
    const quint16 field = lengthField(container);
    // A field of 0xFFFF cannot be checked against the size, so any cipher length is accepted; for
    // exactly 65535 bytes the field also equals the length.
    if (field == kLengthToEnd) {
        qDebug() << "SimpleEnc::Decrypt big data";
    } else if (field != cipherLength) {
        qDebug() << "SimpleEnc::Decrypt check len failed, input size" << cipherLength
                 << "internal data size" << field;
        return {};
    }
    return decryptContent(container.constData(), container.constData() + kPrefixSize, cipherLength,
                          SystemSettings::encryptionKeyTable());
}

QByteArray SimpleEnc::DecryptPasswordResetFile(const QByteArray &container)
{
    if (container.size() <= kPrefixSize)
        return {};
    const qsizetype cipherLength = container.size() - kPrefixSize;
    // Three entries give 18 * 3 - 1 = 53 bytes; a field of 0 gives -1, which never matches because
    // at least one cipher byte is present.
    const qsizetype expected = kResetEntryStride * qsizetype(lengthField(container)) - 1;
    if (expected != cipherLength) {
        qDebug() << "SimpleEnc::DecryptPasswordResetFile check len failed, input size"
                 << cipherLength << "internal data size" << expected;
        return {};
    }
    return decryptContent(container.constData(), container.constData() + kPrefixSize, cipherLength,
                          SystemSettings::encryptionKeyTable());
}

QByteArray SimpleEnc::EncryptPasswordResetFile(const QList<QByteArray> &entries)
{
    // The count must fit the 16-bit length field.
    if (entries.isEmpty() || entries.size() > 0xFFFF)
        return {};
    for (const QByteArray &entry : entries) {
        if (entry.size() != kResetEntryStride - 1 || entry.contains(','))
            return {};
    }
    // Three entries join to 53 bytes, the size DecryptPasswordResetFile then expects.
    const QByteArray plain = entries.join(',');
    QByteArray container = encryptContainer(plain.constData(), plain.size(), randomHeader(),
                                            SystemSettings::encryptionKeyTable());
    if (container.isEmpty())
        return {};
    // The length field of a reset file counts entries, not bytes.
    const quint16 count = quint16(entries.size());
    container[256] = char(count >> 8);
    container[257] = char(count & 0xFF);
    return container;
}

int SimpleEnc::deriveKey(int selector, const unsigned char *header, unsigned char *out,
                         const QByteArray &keyTable)
{
    // A valid table keeps every entry, plus the IV's shift of 2, inside the header.
    if ((selector != kSelectorKey && selector != kSelectorIv)
        || !SystemSettings::isValidKeyTable(keyTable))
        return -1;
    // With the largest valid index, 253, the IV reads header[255], the last header byte.
    const int shift = selector == kSelectorKey ? 0 : 2;
    QByteArray picked;
    for (const char entry : keyTable)
        picked.append(char(header[quint8(entry) + shift]));
    char hex[kMd5HexSize];
    // The key material is the MD5's hex text, not its raw digest, so the 16 bytes copied out are
    // ASCII hex characters.
    md5HexOfBuffer(picked.constData(), std::size_t(picked.size()), hex);
    std::copy(hex, hex + kDerivedSize, out);
    return 0;
}

QByteArray SimpleEnc::encryptContainer(const char *plain, qsizetype length,
                                       const QByteArray &header, const QByteArray &keyTable)
{
    // A failed randomHeader arrives here empty and is stopped by this check.
    if (length <= 0 || header.size() != kHeaderSize)
        return {};
    unsigned char key[kDerivedSize];
    unsigned char iv[kDerivedSize];
    if (deriveKey(kSelectorKey, bytes(header.constData()), key, keyTable) != 0
        || deriveKey(kSelectorIv, bytes(header.constData()), iv, keyTable) != 0)
        return {};

    QByteArray container(kPrefixSize + length, Qt::Uninitialized);
    if (!cfbInPieces(_aes_cfb_encrypt, plain, container.data() + kPrefixSize, length, iv, key))
        return {};
    // 70000 bytes store 0xFFFF; 65535 bytes also store 0xFFFF, and Decrypt accepts that either
    // way.
    const quint16 field = length < 65536 ? quint16(length) : kLengthToEnd;
    container[256] = char(field >> 8);
    container[257] = char(field & 0xFF);
    // The header is stored in clear, so the reader can derive the same key and IV from it.
    std::copy(header.begin(), header.end(), container.begin());
    return container;
}

QByteArray SimpleEnc::decryptContent(const char *header, const char *cipher, qsizetype length,
                                     const QByteArray &keyTable)
{
    unsigned char key[kDerivedSize];
    unsigned char iv[kDerivedSize];
    // Both callers have already checked that at least one cipher byte follows the prefix.
    QByteArray plain(length, Qt::Uninitialized);
    if (deriveKey(kSelectorKey, bytes(header), key, keyTable) != 0
        || deriveKey(kSelectorIv, bytes(header), iv, keyTable) != 0
        || !cfbInPieces(_aes_cfb_decrypt, cipher, plain.data(), length, iv, key)) {
        qDebug() << "_aes_cfb_decrypt failed";
        return {};
    }
    return plain;
}

// Every container gets its own key and IV from the system's cryptographic
// random source; an empty result makes the encryption fail.
QByteArray SimpleEnc::randomHeader()
{
    QByteArray header(kHeaderSize, Qt::Uninitialized);
    // RAND_bytes reports success only by returning 1; on any other result the header is discarded.
    if (RAND_bytes(reinterpret_cast<unsigned char *>(header.data()), kHeaderSize) != 1)
        return {};
    return header;
}
