#include "common/Gzip.h"

#include "common/GzipStream.h"

#include <zlib.h>

#include <algorithm>

namespace {
constexpr int kPiece = 32768;
constexpr int kGzipWindowBits = 31;

// Runs one deflate or inflate call per output buffer until a call leaves
// part of the buffer free, the stream ends or a call fails. Returns the last
// zlib result.
template <typename Step>
int drain(z_stream &stream, QByteArray &output, Step step)
{
    char buffer[kPiece];
    int result = Z_OK;
    do {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = kPiece;
        result = step();
        output.append(buffer, kPiece - int(stream.avail_out));
    } while (stream.avail_out == 0 && (result == Z_OK || result == Z_BUF_ERROR));
    return result;
}
}

bool gzipCompress(const QByteArray &input, QByteArray &output, int level)
{
    output.clear();
    if (input.isEmpty())
        return true;
    GzipStream stream(level);
    return stream.add(input, output) && stream.finish(output);
}

bool gzipDecompress(const QByteArray &input, QByteArray &output, qint64 maxOutput, bool *tooLarge)
{
    output.clear();
    if (tooLarge)
        *tooLarge = false;
    if (input.isEmpty())
        return true;

    z_stream stream{};
    if (inflateInit2(&stream, kGzipWindowBits) != Z_OK)
        return false;

    int result = Z_OK;
    qsizetype offset = 0;
    while (result != Z_STREAM_END) {
        if (offset >= input.size()) {
            inflateEnd(&stream);
            return false; // the stream was cut
        }
        const int piece = int(std::min<qsizetype>(kPiece, input.size() - offset));
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData() + offset));
        stream.avail_in = uInt(piece);
        offset += piece;
        bool pastCap = false;
        result = drain(stream, output, [&] {
            const int r = inflate(&stream, Z_NO_FLUSH);
            // Checked per call, so a small bomb cannot allocate its whole output.
            pastCap = maxOutput >= 0 && output.size() + (kPiece - qint64(stream.avail_out)) > maxOutput;
            return pastCap ? Z_MEM_ERROR : r;
        });
        if (pastCap && tooLarge)
            *tooLarge = true;
        if (pastCap || result == Z_NEED_DICT || result == Z_DATA_ERROR || result == Z_STREAM_ERROR
            || result == Z_MEM_ERROR) {
            inflateEnd(&stream);
            return false;
        }
    }
    inflateEnd(&stream);
    return true;
}
