#pragma once

#include <cstddef>
#include <cstdint>

// MD5 message digest with a text result: 32 lower-case hexadecimal
// characters and a terminating zero byte.

constexpr std::size_t kMd5HexSize = 33;

struct Md5Context
{
    uint32_t state[4];       // A, B, C, D
    uint32_t bitCount[2];    // bits digested so far, low word first
    unsigned char buffer[64]; // input not yet filling a block
};

void md5Init(Md5Context *context);
void md5Update(Md5Context *context, const void *data, std::size_t length);
// Compresses one 64-byte block into the four state words.
void md5Transform(uint32_t *state, const unsigned char *block);

// Writes the text into `out` (kMd5HexSize bytes) and returns it; with no
// buffer, returns a new one allocated with malloc, which the caller frees,
// or nullptr when that allocation fails. The context is finished afterwards.
char *md5FinalHex(Md5Context *context, char *out);

char *md5HexOfBuffer(const void *data, std::size_t length, char *out);

// nullptr when the file cannot be opened or a read fails; errno then tells why.
char *md5HexOfFile(const char *path, char *out);
