#include "server/api/DataSetReplyBuilder.h"

#include "http/HttpResponse.h"
#include "server/api/CompressedBodySource.h"
#include "server/api/DataPathReply.h"
#include "server/api/RequestCodec.h"

#include <QDebug>

#include <utility>

namespace {
// XML compressed at a time, and the size of the compressed pieces kept.
constexpr qsizetype kTextPiece = 64 * 1024;
constexpr qsizetype kCompressedPiece = 64 * 1024;
// A body kept only to be decompressed on the way to a client without gzip
// takes the fastest level: about twice as quick as the default, and the
// XML still shrinks more than tenfold.
constexpr int kInternalLevel = 1;
}

DataSetReplyBuilder::DataSetReplyBuilder(
    const QList<DecodedRequest::BodyEncoding> &acceptedEncodings, qsizetype largeRead)
    : m_acceptedEncodings(acceptedEncodings),
      m_gzipClient(acceptedEncodings.contains(DecodedRequest::e_gzip)),
      m_largeRead(largeRead)
{
}

void DataSetReplyBuilder::take(const pDataObj &record)
{
    if (m_large) {
        _write(record);
        return;
    }
    m_first.append(record);
    if (m_first.size() >= m_largeRead)
        _startLarge();
}

void DataSetReplyBuilder::reply(HttpResponse &response, const char *errorLine)
{
    if (!m_large) {
        DataPathReply::records(response, std::move(m_first), m_acceptedEncodings, errorLine);
        return;
    }
    if (!m_failed) {
        m_xml.finish(m_text);
        _compress(true);
    }
    if (m_failed) {
        qDebug() << errorLine;
        m_pieces.clear();
        RequestCodec::setResponseStatus(response, 500);
        return;
    }
    RequestCodec::setContentHeaders(response, DecodedRequest::e_xml, m_gzipClient);
    response.setBodySource(
        std::make_unique<CompressedBodySource>(std::move(m_pieces), m_gzipClient));
}

void DataSetReplyBuilder::_startLarge()
{
    m_large = true;
    m_gzip = std::make_unique<GzipStream>(m_gzipClient ? -1 : kInternalLevel);
    const DataObjList first = std::exchange(m_first, DataObjList());
    for (const pDataObj &record : first)
        _write(record);
}

void DataSetReplyBuilder::_write(const pDataObj &record)
{
    if (m_failed)
        return;
    if (!m_xml.add(record, m_text)) {
        m_failed = true;
        return;
    }
    if (m_text.size() >= kTextPiece)
        _compress(false);
}

void DataSetReplyBuilder::_compress(bool last)
{
    const bool compressed = m_gzip->add(m_text, m_piece) && (!last || m_gzip->finish(m_piece));
    m_text.resize(0);
    if (!compressed) {
        m_failed = true;
        return;
    }
    if (m_piece.size() >= kCompressedPiece || (last && !m_piece.isEmpty())) {
        m_piece.squeeze();
        m_pieces.push_back(std::exchange(m_piece, QByteArray()));
    }
}
