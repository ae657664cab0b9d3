/*
 * Drives a zlib deflate stream with gzip framing. add feeds input with no flush, in slices that
 * fit the uInt input count; finish flushes with Z_FINISH and ends the stream. Both go through
 * _deflate, which appends the output in 32 KiB buffer steps. m_open guards every call, so after a
 * failed set-up or after finish, add and finish both return false.
 */
#include "common/GzipStream.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace {
constexpr int kPiece = 32768;
constexpr int kGzipWindowBits = 31;
constexpr int kMemoryLevel = 8;
}

GzipStream::GzipStream(int level) : m_stream(std::make_unique<z_stream_s>())
{
    // For example 12 becomes 9, -3 becomes Z_DEFAULT_COMPRESSION and 6 stays 6.
    level = level > 9 ? 9 : (level < 0 ? Z_DEFAULT_COMPRESSION : level);
    m_open = deflateInit2(m_stream.get(), level, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                          Z_DEFAULT_STRATEGY)
             == Z_OK;
}

GzipStream::~GzipStream()
{
    if (m_open)
        deflateEnd(m_stream.get());
}

bool GzipStream::add(const char *data, qsizetype size, QByteArray &output)
{
    while (size > 0) {
        // avail_in is a uInt, so very large inputs are fed in several slices.
        const qsizetype piece = std::min<qsizetype>(size, std::numeric_limits<uInt>::max());
        if (!_deflate(data, piece, Z_NO_FLUSH, output))
            return false;
        data += piece;
        size -= piece;
    }
    return m_open;
}

bool GzipStream::finish(QByteArray &output)
{
    const bool finished = _deflate(nullptr, 0, Z_FINISH, output);
    // deflateEnd runs even when finishing failed; clearing m_open then keeps the destructor from
    // ending the stream a second time.
    if (m_open)
        deflateEnd(m_stream.get());
    m_open = false;
    return finished;
}

bool GzipStream::_deflate(const char *data, qsizetype size, int flush, QByteArray &output)
{
    if (!m_open)
        return false;
    z_stream_s &stream = *m_stream;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    stream.avail_in = uInt(size);
    char buffer[kPiece];
    int result = Z_OK;
    // Output until deflate leaves room in the buffer: all input taken (and,
    // when finishing, the stream ended).
    do {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = kPiece;
        result = deflate(&stream, flush);
        if (result == Z_STREAM_ERROR)
            return false;
        output.append(buffer, kPiece - int(stream.avail_out));
    } while (stream.avail_out == 0);
    // Without Z_FINISH, success only means all input was taken; when finishing, only Z_STREAM_END
    // confirms that the trailer was written.
    return flush != Z_FINISH || result == Z_STREAM_END;
}
