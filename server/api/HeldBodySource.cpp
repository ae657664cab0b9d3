#include "server/api/CompressedBodySource.h"

#include <utility>

namespace {
// Decompressed bytes handed out at a time.
constexpr qsizetype kPlainPiece = 64 * 1024;
}

CompressedBodySource::CompressedBodySource(std::deque<QByteArray> pieces, bool gzipClient)
    : m_pieces(std::move(pieces)),
      m_gunzip(gzipClient ? nullptr : std::make_unique<GunzipStream>())
{
}

HttpBodySource::Step CompressedBodySource::next(QByteArray &piece)
{
    piece.clear();
    if (m_gunzip)
        return _nextPlain(piece);
    if (m_pieces.empty())
        return Step::End;
    piece = std::move(m_pieces.front());
    m_pieces.pop_front();
    return Step::Piece;
}

HttpBodySource::Step CompressedBodySource::_nextPlain(QByteArray &piece)
{
    while (piece.isEmpty()) {
        if (m_gunzip->atEnd())
            return Step::End;
        if (m_gunzip->needsInput()) {
            if (m_pieces.empty())
                return Step::Failed;  // the member was cut short
            m_gunzip->setInput(m_pieces.front());
            m_pieces.pop_front();
        }
        if (!m_gunzip->read(piece, kPlainPiece))
            return Step::Failed;
    }
    return Step::Piece;
}
