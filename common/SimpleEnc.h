#pragma once

#include <QByteArray>
#include <QList>

// Self-contained encrypted container of a byte array:
//   256 bytes random header | 2 bytes length, big-endian | cipher text
// The cipher text is AES-128 CFB-128 of the plain text under a key and IV
// derived from the header through the key table, a table of 32 header
// indices that every program of the system shares (the system setting
// SystemSettings::encryptionKeyTable). There is no integrity check: callers
// must validate what they decrypt; a damaged container, or one written with
// another key table, decrypts to wrong bytes without an error.
//
// Every operation answers an empty array on failure.
class SimpleEnc
{
public:
    // The length field holds the plain-text length, or 0xFFFF from 65535
    // bytes on (the cipher text then runs to the end of the container).
    static QByteArray Encrypt(const QByteArray &plain);
    static QByteArray Decrypt(const QByteArray &container);
    // Password-reset file: the length field counts N entries of 17 characters
    // separated by commas, so the cipher text is 18 * N - 1 bytes.
    static QByteArray DecryptPasswordResetFile(const QByteArray &container);
    // Writes such a file: every entry exactly 17 bytes without a comma, at
    // most 65535 of them; an empty array when an entry breaks that rule.
    static QByteArray EncryptPasswordResetFile(const QList<QByteArray> &entries);

private:
    friend class TestSimpleEnc;

    static constexpr int kHeaderSize = 256;
    static constexpr int kPrefixSize = kHeaderSize + 2;
    static constexpr int kDerivedSize = 16;

    // Selector 0 gives the key, 1 the IV: the first 16 hex characters of
    // the MD5 of 32 header bytes picked by the key table. -1 for any other
    // selector or a malformed key table.
    static int deriveKey(int selector, const unsigned char *header, unsigned char *out,
                         const QByteArray &keyTable);
    static QByteArray encryptContainer(const char *plain, qsizetype length,
                                       const QByteArray &header, const QByteArray &keyTable);
    static QByteArray decryptContent(const char *header, const char *cipher, qsizetype length,
                                     const QByteArray &keyTable);
    static QByteArray randomHeader();
};
