/*
 * Hands out a data-set body one piece per next() call: about 64 KB of XML from the writer, gzipped
 * when a stream was made. Once the writer reaches its end, the permit is released and the
 * following call returns End.
 */
#include "server/api/DataSetBodySource.h"

#include <utility>

namespace {
// XML written per piece; gzip makes it some ten times smaller.
constexpr qsizetype kXmlPiece = 64 * 1024;
}

DataSetBodySource::DataSetBodySource(std::unique_ptr<DataSetXmlWriter> writer, bool gzip,
                                     std::unique_ptr<LargeReplyGate::Permit> permit)
    : m_writer(std::move(writer)),
      m_gzip(gzip ? std::make_unique<GzipStream>() : nullptr),
      m_permit(std::move(permit))
{
}

HttpBodySource::Step DataSetBodySource::next(QByteArray &piece)
{
    piece.clear();
    if (m_finished)
        return Step::End;
    QByteArray xml;
    m_writer->writeNext(xml, kXmlPiece);
    const bool last = m_writer->atEnd();
    if (last) {
        m_finished = true;
        // Every record is written and let go.
        m_permit.reset();
    }
    if (!m_gzip) {
        piece = std::move(xml);
        return Step::Piece;
    }
    // The last XML also closes the gzip member, so the trailer goes out with the final piece.
    const bool compressed = m_gzip->add(xml, piece) && (!last || m_gzip->finish(piece));
    return compressed ? Step::Piece : Step::Failed;
}
