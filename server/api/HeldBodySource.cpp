/*
 * Replays a held body. next() empties the plain pieces first. It then either hands out the
 * compressed pieces as stored or, when a gunzip stream exists, feeds them to it and returns
 * decompressed pieces of up to 64 KB.
 */
#include "server/api/HeldBodySource.h"

#include <utility>

namespace {
// Decompressed bytes handed out at a time.
constexpr qsizetype kPlainPiece = 64 * 1024;
}

HeldBodySource::HeldBodySource(PlainBodyBudget::Pieces plain, std::deque<QByteArray> compressed,
                               bool gzipClient)
    : m_plain(std::move(plain)),
      m_compressed(std::move(compressed)),
      m_gunzip(gzipClient || m_compressed.empty() ? nullptr : std::make_unique<GunzipStream>())
{
}

HttpBodySource::Step HeldBodySource::next(QByteArray &piece)
{
    piece.clear();
    if (!m_plain.isEmpty()) {
        piece = m_plain.takeFirst();
        return Step::Piece;
    }
    if (m_gunzip)
        return _nextDecompressed(piece);
    if (m_compressed.empty())
        return Step::End;
    piece = std::move(m_compressed.front());
    m_compressed.pop_front();
    return Step::Piece;
}

HttpBodySource::Step HeldBodySource::_nextDecompressed(QByteArray &piece)
{
    // A read may yield nothing while the stream waits for input, so the loop keeps feeding pieces
    // until bytes come out or the member ends.
    while (piece.isEmpty()) {
        if (m_gunzip->atEnd())
            return Step::End;
        if (m_gunzip->needsInput()) {
            if (m_compressed.empty())
                return Step::Failed;  // the member was cut short
            m_gunzip->setInput(m_compressed.front());
            m_compressed.pop_front();
        }
        if (!m_gunzip->read(piece, kPlainPiece))
            return Step::Failed;
    }
    return Step::Piece;
}
