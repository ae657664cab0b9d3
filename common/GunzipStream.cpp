/*
 * Wraps a zlib inflate stream set up for gzip framing, so a caller feeds compressed pieces through
 * setInput and pulls decompressed bytes through read in bounded amounts. needsInput says when to
 * feed; m_outputPending keeps it false after a read that filled all its room, because zlib may
 * still hold output for input it has already taken.
 */
#include "common/GunzipStream.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace {
// 15 window bits plus 16, which tells zlib to expect a gzip header and trailer instead of zlib
// framing.
constexpr int kGzipWindowBits = 31;
}

GunzipStream::GunzipStream() : m_stream(std::make_unique<z_stream_s>())
{
    // When set-up fails, m_open stays false, so every read returns false.
    m_open = inflateInit2(m_stream.get(), kGzipWindowBits) == Z_OK;
}

GunzipStream::~GunzipStream()
{
    if (m_open)
        inflateEnd(m_stream.get());
}

void GunzipStream::setInput(const QByteArray &piece)
{
    // Holding the piece in m_input keeps its bytes alive while next_in points into them.
    m_input = piece;
    m_stream->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(m_input.constData()));
    m_stream->avail_in = uInt(m_input.size());
}

bool GunzipStream::needsInput() const
{
    return !m_ended && !m_outputPending && m_stream->avail_in == 0;
}

bool GunzipStream::read(QByteArray &out, qsizetype max)
{
    if (!m_open)
        return false;
    if (m_ended || needsInput() || max <= 0)
        return true;
    const qsizetype start = out.size();
    // avail_out is a uInt, so the room asked for is capped at its maximum.
    const qsizetype room = std::min<qsizetype>(max, std::numeric_limits<uInt>::max());
    out.resize(start + room);
    m_stream->next_out = reinterpret_cast<Bytef *>(out.data() + start);
    m_stream->avail_out = uInt(room);
    const int result = inflate(m_stream.get(), Z_NO_FLUSH);
    // Shrinks `out` back to the bytes inflate actually wrote.
    out.resize(start + room - qsizetype(m_stream->avail_out));
    // A full output may leave output of the input taken to come.
    m_outputPending = m_stream->avail_out == 0;
    if (result == Z_STREAM_END) {
        m_ended = true;
        m_input.clear();
        return true;
    }
    // Z_BUF_ERROR: no progress possible until more input comes.
    return result == Z_OK || result == Z_BUF_ERROR;
}
