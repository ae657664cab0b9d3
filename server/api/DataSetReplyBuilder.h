#pragma once

#include "server/api/DecodedRequest.h"
#include "server/api/PlainBodyBudget.h"

#include "common/GzipStream.h"
#include "model/DataObjSink.h"
#include "model/DataRowSink.h"
#include "model/DataSetXmlStream.h"

#include <QByteArray>
#include <QList>

#include <deque>
#include <memory>

class HttpResponse;

// Makes the XML data-set reply of a read while the storage steps its
// records, on the thread that reads: each record, or stored row, is written
// as XML as it comes and let go, so no list of records is ever held. A read
// of fewer than `largeRead` records is sent whole, with its length, as
// RequestCodec::writeResponseData sends a body. From `largeRead` records on
// the XML is kept in pieces and sent chunked once the read is done: gzip-
// compressed as it is written for a client that takes gzip; plain for any
// other client as long as the plain-body budget has room, the rest of the
// body then compressed and decompressed on the way out. Every reply carries
// the bytes dataObjListToDataObjXML writes for the records.
class DataSetReplyBuilder : public DataObjSink, public DataRowSink
{
public:
    DataSetReplyBuilder(const QList<DecodedRequest::BodyEncoding> &acceptedEncodings,
                        qsizetype largeRead, PlainBodyBudget &budget = PlainBodyBudget::instance());

    void take(const pDataObj &record) override;
    DataRowSink *rowSink() override { return this; }
    void takeRow(const char *typeName, const DataRow &row) override;

    // Sets the reply after a successful read. A record that XML cannot carry
    // makes it a 500, logged with `errorLine`.
    void reply(HttpResponse &response, const char *errorLine);

private:
    // From `largeRead` records on, the reply is sent in pieces.
    bool _isLarge() const { return m_records >= m_largeRead; }
    // After each record written (or not, when XML cannot carry it).
    void _written(bool ok);
    // Hands the XML written so far on to the held pieces; `last` ends them.
    void _keep(bool last);
    // Compresses the XML written so far; `last` ends the gzip member.
    void _compress(bool last);

    const QList<DecodedRequest::BodyEncoding> m_acceptedEncodings;
    const bool m_gzipClient;
    const qsizetype m_largeRead;
    qsizetype m_records = 0;
    bool m_failed = false;
    DataSetXmlStream m_xml;
    QByteArray m_text;
    PlainBodyBudget::Pieces m_plain;
    std::unique_ptr<GzipStream> m_gzip;
    QByteArray m_piece;
    std::deque<QByteArray> m_compressed;
};
