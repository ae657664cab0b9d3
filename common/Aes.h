#pragma once

#include <cstddef>
#include <cstdint>

// AES (128-, 192- and 256-bit keys) with the ECB, CBC, CFB-128, OFB and CTR
// block-cipher modes. Results are 0 for success and 1 for failure, except the
// two one-call CFB wrappers at the end, which answer 0 or -1.
//
// Input and output of every operation may be the same buffer. IV and counter
// blocks are 16-byte buffers of the caller, updated in place so that a later
// call continues where the last one stopped.

constexpr std::size_t kAesBlockSize = 16;

// One key set-up. Encryption and decryption contexts have the same fields.
struct alignas(16) AesContext
{
    uint32_t keySchedule[60]; // 4 * (rounds + 1) words used
    uint8_t roundMarker;      // 16 * rounds: 160, 192 or 224
    uint8_t hardware;         // 0xFF for a processor-assisted path; never set on this platform
    uint8_t position;         // bytes used of the current CFB/OFB/CTR block (0..16)
};

// Called by aesCtrCrypt to advance the 16-byte counter block in place.
using AesCounterIncrement = void (*)(unsigned char *counter);

// Key length in bytes (16, 24, 32) or in bits (128, 192, 256); anything else
// answers 1 and leaves the context untouched.
int aesSetEncryptKey(const unsigned char *key, int keyLength, AesContext *context);
int aesSetDecryptKey(const unsigned char *key, int keyLength, AesContext *context);

// One 16-byte block; 1 when the context holds no valid round marker.
int aesEncryptBlock(const unsigned char *in, unsigned char *out, const AesContext *context);
int aesDecryptBlock(const unsigned char *in, unsigned char *out, const AesContext *context);

// Length must be a multiple of 16, else 1 before anything is written.
int aesEcbEncrypt(const unsigned char *in, unsigned char *out, std::size_t length,
                  const AesContext *context);
int aesEcbDecrypt(const unsigned char *in, unsigned char *out, std::size_t length,
                  const AesContext *context);
int aesCbcEncrypt(const unsigned char *in, unsigned char *out, std::size_t length,
                  unsigned char *iv, const AesContext *context);
int aesCbcDecrypt(const unsigned char *in, unsigned char *out, std::size_t length,
                  unsigned char *iv, const AesContext *context);

// Any length. Both directions take an encryption context; the context keeps
// the stream position so that a stream may be split anywhere across calls.
int aesCfbEncrypt(const unsigned char *in, unsigned char *out, std::size_t length,
                  unsigned char *iv, AesContext *context);
int aesCfbDecrypt(const unsigned char *in, unsigned char *out, std::size_t length,
                  unsigned char *iv, AesContext *context);
int aesOfbCrypt(const unsigned char *in, unsigned char *out, std::size_t length,
                unsigned char *iv, AesContext *context);
int aesCtrCrypt(const unsigned char *in, unsigned char *out, std::size_t length,
                unsigned char *counter, AesCounterIncrement increment, AesContext *context);

// Starts the next CFB/OFB/CTR call on a fresh block.
int aesModeReset(AesContext *context);

// Self-test of the address rounding to an n-byte boundary (4 <= n <= 16).
int aesTestAlignment(unsigned int n);

// CFB-128 over a whole buffer with a context of their own, keyed afresh on
// every call: the stream position starts at 0 each time, so a stream split
// over several calls must be split at multiples of 16 bytes.
int _aes_cfb_encrypt(const unsigned char *in, unsigned char *out, std::size_t length,
                     unsigned char *iv, const unsigned char *key, int keyLength);
int _aes_cfb_decrypt(const unsigned char *in, unsigned char *out, std::size_t length,
                     unsigned char *iv, const unsigned char *key, int keyLength);
