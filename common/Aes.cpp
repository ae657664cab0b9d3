/*
 * Implements the AES block cipher with lookup tables built at compile time from the S-box, and the
 * ECB, CBC, CFB, OFB and CTR modes on top of it. A key is expanded into the context's key
 * schedule, and its round count is recorded as a marker of 16 times the rounds. Block functions
 * refuse a context whose marker names no known round count. Decryption uses a schedule whose inner
 * round keys have passed through InvMixColumns, so it mirrors encryption with its own tables. CFB,
 * OFB and CTR keep their offset inside the current block in the context, so a stream can be split
 * across calls at any byte.
 */
#include "common/Aes.h"

#include <algorithm>
#include <cstring>

namespace {

// All lookup tables follow from the S-box; they are computed at compile time.
struct AesTables
{
    uint8_t sbox[256] = {};
    uint8_t invSbox[256] = {};
    uint32_t encRound[4][256] = {};   // SubBytes, ShiftRows and MixColumns folded together
    uint32_t encLast[4][256] = {};    // SubBytes only, one byte lane per table
    uint32_t decRound[4][256] = {};   // InvSubBytes and InvMixColumns folded together
    uint32_t decLast[4][256] = {};
    uint32_t invMixColumn[4][256] = {}; // InvMixColumns alone, for the decryption schedule
};

// Multiplies by 2 in the AES field: shift left and, when the top bit falls out, fold it back in by
// XOR with the reduction constant. For example, 0x80 gives 0x1B.
constexpr uint8_t gfDouble(uint8_t x)
{
    return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00));
}

// Shift-and-add multiplication: for each set bit of b the current a is added by XOR, and a doubles
// for each bit. For example, 3·a = a ^ 2a.
constexpr uint8_t gfMultiply(uint8_t a, uint8_t b)
{
    uint8_t product = 0;
    while (b) {
        if (b & 1)
            product ^= a;
        a = gfDouble(a);
        b >>= 1;
    }
    return product;
}

constexpr uint32_t word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    return uint32_t(b0) << 24 | uint32_t(b1) << 16 | uint32_t(b2) << 8 | uint32_t(b3);
}

constexpr uint32_t rotateRight8(uint32_t w)
{
    // Moves the word one byte to the right, with the low byte wrapping to the top: 0xAABBCCDD
    // becomes 0xDDAABBCC.
    return (w >> 8) | (w << 24);
}

constexpr uint8_t rotateLeft8Bits(uint8_t x, int shift)
{
    return uint8_t((x << shift) | (x >> (8 - shift)));
}

constexpr AesTables makeTables()
{
    AesTables t;
    // Powers of the generator 3 give every non-zero field element together
    // with its logarithm, from which the multiplicative inverse follows.
    uint8_t power[255] = {};
    uint8_t logarithm[256] = {};
    uint8_t x = 1;
    // x ^ gfDouble(x) is 3·x, so x runs through all 255 non-zero elements and each gets its
    // logarithm.
    for (int i = 0; i < 255; ++i) {
        power[i] = x;
        logarithm[x] = uint8_t(i);
        x = uint8_t(x ^ gfDouble(x));
    }
    for (int v = 0; v < 256; ++v) {
        // The inverse is g^(255 − log v). For v = 1 the log is 0 and power[0] = 1. Zero has no
        // inverse and is mapped to 0.
        const uint8_t inverse = v == 0 ? 0 : power[(255 - logarithm[v]) % 255];
        // The S-box value is the inverse XORed with its left rotations by 1 to 4 bits and a
        // constant. invSbox is filled as the exact reverse mapping, since sbox is a permutation.
        const uint8_t s = uint8_t(inverse ^ rotateLeft8Bits(inverse, 1) ^ rotateLeft8Bits(inverse, 2)
                                  ^ rotateLeft8Bits(inverse, 3) ^ rotateLeft8Bits(inverse, 4) ^ 0x63);
        t.sbox[v] = s;
        t.invSbox[s] = uint8_t(v);
    }
    for (int v = 0; v < 256; ++v) {
        const uint8_t s = t.sbox[v];
        const uint8_t si = t.invSbox[v];
        const uint8_t b = uint8_t(v);
        // Lane 0 holds a byte's whole column contribution for row 0: 2s, s, s, 3s for encryption,
        // and 14, 9, 13, 11 times the byte for decryption. Each next lane is the same word rotated
        // one byte right, so the four lookups for a column can simply be XORed.
        uint32_t enc = word(gfMultiply(s, 2), s, s, gfMultiply(s, 3));
        uint32_t dec = word(gfMultiply(si, 14), gfMultiply(si, 9), gfMultiply(si, 13),
                            gfMultiply(si, 11));
        uint32_t mix = word(gfMultiply(b, 14), gfMultiply(b, 9), gfMultiply(b, 13),
                            gfMultiply(b, 11));
        for (int lane = 0; lane < 4; ++lane) {
            t.encRound[lane][v] = enc;
            t.decRound[lane][v] = dec;
            t.invMixColumn[lane][v] = mix;
            // The last round has no MixColumns, so its tables hold only the substituted byte,
            // placed in its lane's byte: lane 0 in the top byte, lane 3 in the bottom.
            t.encLast[lane][v] = uint32_t(s) << (24 - 8 * lane);
            t.decLast[lane][v] = uint32_t(si) << (24 - 8 * lane);
            enc = rotateRight8(enc);
            dec = rotateRight8(dec);
            mix = rotateRight8(mix);
        }
    }
    return t;
}

constexpr AesTables kTables = makeTables();

// Each constant is the previous one doubled in the field. The schedule takes one per key-length
// step, at most 10, and 128-bit keys use all of them.
constexpr uint8_t kRoundConstants[10] = {0x01, 0x02, 0x04, 0x08, 0x10,
                                         0x20, 0x40, 0x80, 0x1B, 0x36};

// Index 0 is the most significant byte, matching the big-endian order of load and store.
inline uint8_t byteOf(uint32_t w, int index)
{
    return uint8_t(w >> (24 - 8 * index));
}

inline uint32_t load(const unsigned char *p)
{
    return word(p[0], p[1], p[2], p[3]);
}

inline void store(uint32_t w, unsigned char *p)
{
    p[0] = byteOf(w, 0);
    p[1] = byteOf(w, 1);
    p[2] = byteOf(w, 2);
    p[3] = byteOf(w, 3);
}

uint32_t subWord(uint32_t w)
{
    return word(kTables.sbox[byteOf(w, 0)], kTables.sbox[byteOf(w, 1)],
                kTables.sbox[byteOf(w, 2)], kTables.sbox[byteOf(w, 3)]);
}

// Words of the key: 4, 6 or 8; 0 for a refused length.
int keyWords(int keyLength)
{
    // Accepts the length in bytes or in bits alike: 16 and 128 both give 4 words.
    switch (keyLength) {
    case 16: case 128: return 4;
    case 24: case 192: return 6;
    case 32: case 256: return 8;
    default: return 0;
    }
}

int roundsOf(const AesContext *context)
{
    // Decodes the marker expandKey writes: 160, 192 or 224 give 10, 12 or 14 rounds. Any other
    // value gives 0, which every caller here treats as failure.
    switch (context->roundMarker) {
    case 160: return 10;
    case 192: return 12;
    case 224: return 14;
    default: return 0;
    }
}

void expandKey(const unsigned char *key, int words, AesContext *context)
{
    // There are words + 6 rounds and one four-word round key more than rounds. So 4 key words give
    // 10 rounds and 44 schedule words, and 8 key words give 14 rounds and 60.
    const int rounds = words + 6;
    const int total = 4 * (rounds + 1);
    uint32_t *w = context->keySchedule;
    for (int i = 0; i < words; ++i)
        w[i] = load(key + 4 * i);
    for (int i = words; i < total; ++i) {
        uint32_t temp = w[i - 1];
        // Every words-th word rotates the previous word one byte left, substitutes it and adds the
        // next round constant. 256-bit keys also substitute at offset 4 in each group.
        if (i % words == 0)
            temp = subWord((temp << 8) | (temp >> 24)) ^ uint32_t(kRoundConstants[i / words - 1]) << 24;
        else if (words > 6 && i % words == 4)
            temp = subWord(temp);
        w[i] = w[i - words] ^ temp;
    }
    // Re-keying clears the stream position, so a mode started afterwards begins a fresh block.
    context->hardware = 0;
    context->position = 0;
    context->roundMarker = uint8_t(16 * rounds);
}

uint32_t invMixColumnWord(uint32_t w)
{
    return kTables.invMixColumn[0][byteOf(w, 0)] ^ kTables.invMixColumn[1][byteOf(w, 1)]
         ^ kTables.invMixColumn[2][byteOf(w, 2)] ^ kTables.invMixColumn[3][byteOf(w, 3)];
}

void xorBlock(unsigned char *target, const unsigned char *source)
{
    for (std::size_t i = 0; i < kAesBlockSize; ++i)
        target[i] ^= source[i];
}

// Shared by ECB encryption and decryption.
using BlockFunction = int (*)(const unsigned char *, unsigned char *, const AesContext *);

int ecb(const unsigned char *in, unsigned char *out, std::size_t length,
        const AesContext *context, BlockFunction block)
{
    // The length must be a whole number of blocks, zero included. Each block is fully loaded
    // before its output is stored, so in and out may be the same buffer.
    if (length % kAesBlockSize != 0 || roundsOf(context) == 0)
        return 1;
    for (std::size_t offset = 0; offset < length; offset += kAesBlockSize) {
        if (block(in + offset, out + offset, context) != 0)
            return 1;
    }
    return 0;
}

// Shared by the byte-wise feedback modes (CFB, OFB): at each block start the
// register is encrypted in place, then `step` makes one output byte from an
// input byte and its register byte, updating the register where the mode
// feeds back. A template so that the step is inlined into the loop.
template <typename Step>
int feedbackCrypt(const unsigned char *in, unsigned char *out, std::size_t length,
                  unsigned char *iv, AesContext *context, Step step)
{
    // The register is encrypted only when a new block begins. After a call that ended at position
    // 4, the next call continues with byte 4 of the already encrypted block.
    unsigned int position = context->position % kAesBlockSize;
    for (std::size_t i = 0; i < length; ++i) {
        if (position == 0 && aesEncryptBlock(iv, iv, context) != 0)
            return 1;
        out[i] = step(in[i], iv[position]);
        position = (position + 1) % kAesBlockSize;
    }
    context->position = uint8_t(position);
    return 0;
}

using CfbFunction = int (*)(const unsigned char *, unsigned char *, std::size_t,
                            unsigned char *, AesContext *);

// Shared by the one-shot CFB calls: a fresh context per call.
int cfbWithKey(const unsigned char *in, unsigned char *out, std::size_t length,
               unsigned char *iv, const unsigned char *key, int keyLength, CfbFunction mode)
{
    // A one-shot context: keying sets the position to 0, so each call starts a new block from iv.
    // Both directions use the encryption schedule, since CFB only ever encrypts the register.
    AesContext context;
    if (aesSetEncryptKey(key, keyLength, &context) != 0)
        return -1;
    return mode(in, out, length, iv, &context) == 0 ? 0 : -1;
}

// A processor-assisted path hands the processor n-byte aligned blocks; these
// round an address down or up to such a boundary.
uintptr_t alignFloor(uintptr_t address, unsigned int n)
{
    // For example, 13 with n = 4 gives 12 here and 16 from alignCeil, while an aligned 12 stays 12
    // in both.
    return address - address % n;
}

uintptr_t alignCeil(uintptr_t address, unsigned int n)
{
    return alignFloor(address + (n - 1), n);
}

} // namespace

int aesSetEncryptKey(const unsigned char *key, int keyLength, AesContext *context)
{
    const int words = keyWords(keyLength);
    if (words == 0)
        return 1;
    expandKey(key, words, context);
    return 0;
}

int aesSetDecryptKey(const unsigned char *key, int keyLength, AesContext *context)
{
    const int words = keyWords(keyLength);
    if (words == 0)
        return 1;
    expandKey(key, words, context);
    // Equivalent inverse cipher: the inner round keys pass through InvMixColumns.
    const int rounds = words + 6;
    // Only words 4 through 4·rounds−1 change: the first and last round keys are added without a
    // mix step and stay as they are.
    for (int i = 4; i < 4 * rounds; ++i)
        context->keySchedule[i] = invMixColumnWord(context->keySchedule[i]);
    return 0;
}

int aesEncryptBlock(const unsigned char *in, unsigned char *out, const AesContext *context)
{
    const int rounds = roundsOf(context);
    if (rounds == 0)
        return 1;
    const uint32_t *rk = context->keySchedule;
    const auto &te = kTables.encRound;
    // Round 0 only adds the first round key. Each middle round combines four table lookups per
    // column, taking byte k from the column k steps ahead, which performs ShiftRows.
    uint32_t s0 = load(in) ^ rk[0];
    uint32_t s1 = load(in + 4) ^ rk[1];
    uint32_t s2 = load(in + 8) ^ rk[2];
    uint32_t s3 = load(in + 12) ^ rk[3];
    for (int round = 1; round < rounds; ++round) {
        rk += 4;
        const uint32_t t0 = te[0][byteOf(s0, 0)] ^ te[1][byteOf(s1, 1)] ^ te[2][byteOf(s2, 2)]
                          ^ te[3][byteOf(s3, 3)] ^ rk[0];
        const uint32_t t1 = te[0][byteOf(s1, 0)] ^ te[1][byteOf(s2, 1)] ^ te[2][byteOf(s3, 2)]
                          ^ te[3][byteOf(s0, 3)] ^ rk[1];
        const uint32_t t2 = te[0][byteOf(s2, 0)] ^ te[1][byteOf(s3, 1)] ^ te[2][byteOf(s0, 2)]
                          ^ te[3][byteOf(s1, 3)] ^ rk[2];
        const uint32_t t3 = te[0][byteOf(s3, 0)] ^ te[1][byteOf(s0, 1)] ^ te[2][byteOf(s1, 2)]
                          ^ te[3][byteOf(s2, 3)] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const auto &last = kTables.encLast;
    store(last[0][byteOf(s0, 0)] ^ last[1][byteOf(s1, 1)] ^ last[2][byteOf(s2, 2)]
              ^ last[3][byteOf(s3, 3)] ^ rk[0], out);
    store(last[0][byteOf(s1, 0)] ^ last[1][byteOf(s2, 1)] ^ last[2][byteOf(s3, 2)]
              ^ last[3][byteOf(s0, 3)] ^ rk[1], out + 4);
    store(last[0][byteOf(s2, 0)] ^ last[1][byteOf(s3, 1)] ^ last[2][byteOf(s0, 2)]
              ^ last[3][byteOf(s1, 3)] ^ rk[2], out + 8);
    store(last[0][byteOf(s3, 0)] ^ last[1][byteOf(s0, 1)] ^ last[2][byteOf(s1, 2)]
              ^ last[3][byteOf(s2, 3)] ^ rk[3], out + 12);
    return 0;
}

int aesDecryptBlock(const unsigned char *in, unsigned char *out, const AesContext *context)
{
    const int rounds = roundsOf(context);
    if (rounds == 0)
        return 1;
    // The schedule is held in encryption order; decryption walks it backwards.
    const uint32_t *rk = context->keySchedule + 4 * rounds;
    const auto &td = kTables.decRound;
    uint32_t s0 = load(in) ^ rk[0];
    uint32_t s1 = load(in + 4) ^ rk[1];
    uint32_t s2 = load(in + 8) ^ rk[2];
    uint32_t s3 = load(in + 12) ^ rk[3];
    for (int round = 1; round < rounds; ++round) {
        rk -= 4;
        // Decryption takes byte k from the column k steps behind (s3 for byte 1 of column 0),
        // undoing ShiftRows.
        const uint32_t t0 = td[0][byteOf(s0, 0)] ^ td[1][byteOf(s3, 1)] ^ td[2][byteOf(s2, 2)]
                          ^ td[3][byteOf(s1, 3)] ^ rk[0];
        const uint32_t t1 = td[0][byteOf(s1, 0)] ^ td[1][byteOf(s0, 1)] ^ td[2][byteOf(s3, 2)]
                          ^ td[3][byteOf(s2, 3)] ^ rk[1];
        const uint32_t t2 = td[0][byteOf(s2, 0)] ^ td[1][byteOf(s1, 1)] ^ td[2][byteOf(s0, 2)]
                          ^ td[3][byteOf(s3, 3)] ^ rk[2];
        const uint32_t t3 = td[0][byteOf(s3, 0)] ^ td[1][byteOf(s2, 1)] ^ td[2][byteOf(s1, 2)]
                          ^ td[3][byteOf(s0, 3)] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk -= 4;
    const auto &last = kTables.decLast;
    store(last[0][byteOf(s0, 0)] ^ last[1][byteOf(s3, 1)] ^ last[2][byteOf(s2, 2)]
              ^ last[3][byteOf(s1, 3)] ^ rk[0], out);
    store(last[0][byteOf(s1, 0)] ^ last[1][byteOf(s0, 1)] ^ last[2][byteOf(s3, 2)]
              ^ last[3][byteOf(s2, 3)] ^ rk[1], out + 4);
    store(last[0][byteOf(s2, 0)] ^ last[1][byteOf(s1, 1)] ^ last[2][byteOf(s0, 2)]
              ^ last[3][byteOf(s3, 3)] ^ rk[2], out + 8);
    store(last[0][byteOf(s3, 0)] ^ last[1][byteOf(s2, 1)] ^ last[2][byteOf(s1, 2)]
              ^ last[3][byteOf(s0, 3)] ^ rk[3], out + 12);
    return 0;
}

int aesEcbEncrypt(const unsigned char *in, unsigned char *out, std::size_t length,
                  const AesContext *context)
{
    return ecb(in, out, length, context, aesEncryptBlock);
}

int aesEcbDecrypt(const unsigned char *in, unsigned char *out, std::size_t length,
                  const AesContext *context)
{
    return ecb(in, out, length, context, aesDecryptBlock);
}

int aesCbcEncrypt(const unsigned char *in, unsigned char *out, std::size_t length,
                  unsigned char *iv, const AesContext *context)
{
    // The iv ends as the last cipher block, so a following call continues the chain. Length 0
    // returns 0 even with an unkeyed context.
    if (length % kAesBlockSize != 0)
        return 1;
    for (std::size_t offset = 0; offset < length; offset += kAesBlockSize) {
        xorBlock(iv, in + offset);
        if (aesEncryptBlock(iv, iv, context) != 0)
            return 1;
        std::memcpy(out + offset, iv, kAesBlockSize);
    }
    return 0;
}

int aesCbcDecrypt(const unsigned char *in, unsigned char *out, std::size_t length,
                  unsigned char *iv, const AesContext *context)
{
    if (length % kAesBlockSize != 0)
        return 1;
    unsigned char cipher[kAesBlockSize];
    unsigned char plain[kAesBlockSize];
    for (std::size_t offset = 0; offset < length; offset += kAesBlockSize) {
        // The cipher block is copied first because out may be in itself, and it becomes the next
        // iv after the plain block is written.
        std::memcpy(cipher, in + offset, kAesBlockSize);
        if (aesDecryptBlock(cipher, plain, context) != 0)
            return 1;
        xorBlock(plain, iv);
        std::memcpy(out + offset, plain, kAesBlockSize);
        std::memcpy(iv, cipher, kAesBlockSize);
    }
    return 0;
}

int aesCfbEncrypt(const unsigned char *in, unsigned char *out, std::size_t length,
                  unsigned char *iv, AesContext *context)
{
    return feedbackCrypt(in, out, length, iv, context,
                         [](unsigned char plain, unsigned char &reg) -> unsigned char {
                             // The cipher byte is the register byte XOR the plain byte, and it
                             // stays in the register for the next block's encryption.
                             reg ^= plain;
                             return reg;
                         });
}

int aesCfbDecrypt(const unsigned char *in, unsigned char *out, std::size_t length,
                  unsigned char *iv, AesContext *context)
{
    return feedbackCrypt(in, out, length, iv, context,
                         [](unsigned char cipher, unsigned char &reg) -> unsigned char {
                             // Decryption must put the received cipher byte into the register, as
                             // encryption did, so both sides' registers stay equal.
                             const unsigned char plain = cipher ^ reg;
                             reg = cipher;
                             return plain;
                         });
}

int aesOfbCrypt(const unsigned char *in, unsigned char *out, std::size_t length,
                unsigned char *iv, AesContext *context)
{
    return feedbackCrypt(in, out, length, iv, context,
                         [](unsigned char byte, unsigned char &reg) -> unsigned char {
                             // OFB leaves the register unchanged, so the next block encrypts the
                             // previous keystream block, and encryption and decryption are the
                             // same call.
                             return byte ^ reg;
                         });
}

int aesCtrCrypt(const unsigned char *in, unsigned char *out, std::size_t length,
                unsigned char *counter, AesCounterIncrement increment, AesContext *context)
{
    // Up to 8 counter blocks (128 bytes) are encrypted per ECB call.
    constexpr std::size_t kBatchBlocks = 8;
    unsigned char keystream[kBatchBlocks * kAesBlockSize];
    unsigned int position = context->position;
    std::size_t done = 0;

    // Finish the block that an earlier call began. Position 16 means that
    // block was used up exactly and the counter still names it.
    if (position != 0 && length > 0) {
        // Example: a previous call left position 5. A call of 11 bytes re-encrypts the same
        // counter, uses keystream bytes 5 to 15 and ends at position 16 with the counter
        // unchanged. The next call then only increments the counter.
        if (position < kAesBlockSize) {
            if (aesEncryptBlock(counter, keystream, context) != 0)
                return 1;
            for (; position < kAesBlockSize && done < length; ++position, ++done)
                out[done] = in[done] ^ keystream[position];
        }
        if (done < length) {
            increment(counter);
            position = 0;
        }
    }

    while (done < length) {
        const std::size_t batch = std::min(length - done, sizeof keystream);
        // A partial last block gets its counter, but the counter is not advanced past it. A
        // 40-byte batch fills 3 blocks, increments twice and leaves position 8, so the next call
        // resumes that block.
        const std::size_t wholeBlocks = batch / kAesBlockSize;
        const std::size_t blocks = (batch + kAesBlockSize - 1) / kAesBlockSize;
        for (std::size_t b = 0; b < blocks; ++b) {
            std::memcpy(keystream + b * kAesBlockSize, counter, kAesBlockSize);
            if (b < wholeBlocks)
                increment(counter);
        }
        if (aesEcbEncrypt(keystream, keystream, blocks * kAesBlockSize, context) != 0)
            return 1;
        for (std::size_t i = 0; i < batch; ++i)
            out[done + i] = in[done + i] ^ keystream[i];
        done += batch;
        // Only the last batch can leave a remainder, since every earlier batch is a full 128
        // bytes.
        position = unsigned(batch % kAesBlockSize);
    }
    context->position = uint8_t(position);
    return 0;
}

// Makes the next CFB, OFB or CTR call start a fresh block; the iv or counter is left as it is.
int aesModeReset(AesContext *context)
{
    context->position = 0;
    return 0;
}

// Checks alignFloor and alignCeil on n consecutive bytes of a stack buffer. Each floor must be a
// multiple of n not above the address, and each ceiling equal to it or n above. Exactly one of the
// n addresses may already be aligned. A result of 0 means all checks held; n outside 4..16 returns
// 1.
int aesTestAlignment(unsigned int n)
{
    if (n < 4 || n > 16)
        return 1;
    unsigned char buffer[kAesBlockSize];
    unsigned int alreadyAligned = 0;
    for (unsigned int i = 0; i < n; ++i) {
        const uintptr_t p = reinterpret_cast<uintptr_t>(buffer) + i;
        const uintptr_t floor = alignFloor(p, n);
        const uintptr_t ceil = alignCeil(p, n);
        if (floor % n != 0 || floor > p || ceil < p)
            return 1;
        if (ceil == floor)
            ++alreadyAligned;
        else if (ceil != floor + n)
            return 1;
    }
    return alreadyAligned == 1 ? 0 : 1;
}

// One-shot forms that take their own key; unlike the mode functions they return −1 rather than 1
// on failure.
int _aes_cfb_encrypt(const unsigned char *in, unsigned char *out, std::size_t length,
                     unsigned char *iv, const unsigned char *key, int keyLength)
{
    return cfbWithKey(in, out, length, iv, key, keyLength, aesCfbEncrypt);
}

int _aes_cfb_decrypt(const unsigned char *in, unsigned char *out, std::size_t length,
                     unsigned char *iv, const unsigned char *key, int keyLength)
{
    return cfbWithKey(in, out, length, iv, key, keyLength, aesCfbDecrypt);
}
