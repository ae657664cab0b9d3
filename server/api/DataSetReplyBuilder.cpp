#include "server/api/DataSetReplyBuilder.h"

#include "http/HttpResponse.h"
#include "server/api/HeldBodySource.h"
#include "server/api/RequestCodec.h"

#include <QDebug>

#include <utility>

namespace {
// XML kept or compressed at a time, and the size of the compressed pieces.
constexpr qsizetype kTextPiece = 64 * 1024;
constexpr qsizetype kCompressedPiece = 64 * 1024;
// Room for the item that takes a piece past its size (a longer one makes
// the piece grow).
constexpr qsizetype kTextRoom = kTextPiece + 4 * 1024;
// A body compressed only to be held within the plain-body budget, and
// decompressed on the way to its client, takes the fastest level.
constexpr int kHeldLevel = 1;
}

DataSetReplyBuilder::DataSetReplyBuilder(
    const QList<DecodedRequest::BodyEncoding> &acceptedEncodings, qsizetype largeRead,
    PlainBodyBudget &budget)
    : m_acceptedEncodings(acceptedEncodings),
      m_gzipClient(acceptedEncodings.contains(DecodedRequest::e_gzip)),
      m_largeRead(largeRead),
      m_plain(budget)
{
    m_text.reserve(kTextRoom);
}

void DataSetReplyBuilder::take(const pDataObj &record)
{
    if (!m_failed)
        _written(m_xml.add(record, m_text));
}

void DataSetReplyBuilder::takeRow(const char *typeName, const DataRow &row)
{
    if (!m_failed)
        _written(m_xml.addRow(typeName, row, m_text));
}

void DataSetReplyBuilder::reply(HttpResponse &response, const char *errorLine)
{
    if (!m_failed) {
        m_xml.finish(m_text);
        if (_isLarge())
            _keep(true);
    }
    if (m_failed) {
        qDebug() << errorLine;
        m_compressed.clear();
        RequestCodec::setResponseStatus(response, 500);
        return;
    }
    if (!_isLarge()) {
        RequestCodec::writeResponseData(response, std::exchange(m_text, QByteArray()),
                                        DecodedRequest::e_xml, m_acceptedEncodings);
        return;
    }
    RequestCodec::setContentHeaders(response, DecodedRequest::e_xml, m_gzipClient);
    response.setBodySource(std::make_unique<HeldBodySource>(
        std::move(m_plain), std::exchange(m_compressed, {}), m_gzipClient));
}

void DataSetReplyBuilder::_written(bool ok)
{
    if (!ok) {
        m_failed = true;
        return;
    }
    ++m_records;
    if (_isLarge() && m_text.size() >= kTextPiece)
        _keep(false);
}

void DataSetReplyBuilder::_keep(bool last)
{
    if (!m_gzipClient && !m_gzip && m_plain.tryAdd(m_text)) {
        if (!last)
            m_text.reserve(kTextRoom);
        return;
    }
    if (!m_gzip)
        m_gzip = std::make_unique<GzipStream>(m_gzipClient ? -1 : kHeldLevel);
    _compress(last);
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
        m_compressed.push_back(std::exchange(m_piece, QByteArray()));
    }
}
