/*
 * Implements MD5 over a context that md5Init resets, md5Update feeds and md5FinalHex closes.
 * md5Update adds to the bit count and runs md5Transform on each full 64-byte block, holding any
 * partial block in the context buffer. md5FinalHex pads that remainder, appends the bit count,
 * transforms the last one or two blocks and writes the digest as hex. md5HexOfBuffer and
 * md5HexOfFile run this sequence over one buffer or over a file read in 512-byte chunks.
 */
#include "common/Md5.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One additive constant per step of md5Transform, indexed by the step number 0..63.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Rows are the four rounds, columns the step within each group of four; step 17, for example, is
// round 1, column 1, so it rotates by 9.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

constexpr std::size_t kBlockSize = 64;
constexpr std::size_t kFileChunk = 512;

uint32_t rotateLeft(uint32_t x, int n)
{
    // n is always between 4 and 23 here, so neither shift reaches 32, which C++ leaves undefined
    // for a 32-bit value.
    return (x << n) | (x >> (32 - n));
}

void storeLittleEndian(uint32_t value, unsigned char *p)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

} // namespace

void md5Init(Md5Context *context)
{
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->bitCount[0] = 0;
    context->bitCount[1] = 0;
}

void md5Transform(uint32_t *state, const unsigned char *block)
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        const unsigned char *p = block + 4 * i;
        // Words are assembled low byte first, so the result does not depend on the host's byte
        // order.
        x[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int step = 0; step < 64; ++step) {
        const int round = step / 16;
        uint32_t f = 0;
        int index = 0;
        switch (round) {
        case 0: f = (b & c) | (~b & d); index = step; break;
        // For example step 17 reads word (5*17+1) % 16 = 6.
        case 1: f = (b & d) | (c & ~d); index = (5 * step + 1) % 16; break;
        case 2: f = b ^ c ^ d; index = (3 * step + 5) % 16; break;
        default: f = c ^ (b | ~d); index = (7 * step) % 16; break;
        }
        const uint32_t rotated = rotateLeft(a + f + x[index] + kSine[step], kShift[round][step % 4]);
        // Each step shifts the registers: d moves to a, c to d, b to c, and b takes the new value.
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    // The block's result is added onto the incoming state, which chains each block to the ones
    // before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void md5Update(Md5Context *context, const void *data, std::size_t length)
{
    const auto *input = static_cast<const unsigned char *>(data);
    // Bytes already waiting come from the count before this call: 100 bytes digested is 800 bits,
    // 800 >> 3 = 100, and 100 % 64 = 36. The low word alone is enough, since 2^32 bits is a whole
    // number of blocks.
    const std::size_t buffered = (context->bitCount[0] >> 3) % kBlockSize;
    // The 64-bit sum carries into the high word; the count wraps modulo 2^64 bits.
    const uint64_t bits = (uint64_t(context->bitCount[1]) << 32 | context->bitCount[0])
                        + uint64_t(length) * 8;
    context->bitCount[0] = uint32_t(bits);
    context->bitCount[1] = uint32_t(bits >> 32);

    std::size_t used = 0;
    if (buffered != 0) {
        used = std::min(length, kBlockSize - buffered);
        std::memcpy(context->buffer + buffered, input, used);
        // With 36 bytes waiting and 10 given, 46 < 64, so the bytes are only buffered.
        if (buffered + used < kBlockSize)
            return;
        md5Transform(context->state, context->buffer);
    }
    for (; length - used >= kBlockSize; used += kBlockSize)
        md5Transform(context->state, input + used);
    // Whatever is left, fewer than 64 bytes, goes to the start of the buffer.
    std::memcpy(context->buffer, input + used, length - used);
}

char *md5FinalHex(Md5Context *context, char *out)
{
    // Zero-initialised, so the bytes between the 0x80 marker and the count are already the zero
    // padding.
    unsigned char tail[2 * kBlockSize] = {};
    const std::size_t buffered = (context->bitCount[0] >> 3) % kBlockSize;
    std::memcpy(tail, context->buffer, buffered);
    tail[buffered] = 0x80;
    // Fewer than 8 bytes left after the 0x80 byte: the count needs a second block.
    const std::size_t tailLength = buffered < 56 ? kBlockSize : 2 * kBlockSize;
    storeLittleEndian(context->bitCount[0], tail + tailLength - 8);
    storeLittleEndian(context->bitCount[1], tail + tailLength - 4);
    for (std::size_t offset = 0; offset < tailLength; offset += kBlockSize)
        md5Transform(context->state, tail + offset);

    if (!out)
        out = static_cast<char *>(std::malloc(kMd5HexSize));
    if (!out)
        return nullptr;
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        // Digest bytes are taken low byte first from each state word, state[0] first.
        const unsigned byte = (context->state[i / 4] >> (8 * (i % 4))) & 0xFF;
        out[2 * i] = kDigits[byte >> 4];
        out[2 * i + 1] = kDigits[byte & 0x0F];
    }
    out[32] = '\0';
    return out;
}

char *md5HexOfBuffer(const void *data, std::size_t length, char *out)
{
    Md5Context context;
    md5Init(&context);
    md5Update(&context, data, length);
    return md5FinalHex(&context, out);
}

char *md5HexOfFile(const char *path, char *out)
{
    FILE *file = std::fopen(path, "rb");
    if (!file)
        return nullptr;
    Md5Context context;
    md5Init(&context);
    unsigned char chunk[kFileChunk];
    std::size_t got = 0;
    // The loop stops at end of file or on a read error; ferror then tells the two apart.
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        md5Update(&context, chunk, got);
    const bool failed = std::ferror(file) != 0;
    // errno is saved before fclose can change it, then restored for the caller.
    const int readError = errno;
    std::fclose(file);
    if (failed) {
        errno = readError;
        return nullptr;
    }
    return md5FinalHex(&context, out);
}
