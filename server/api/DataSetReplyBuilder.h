#pragma once

#include "server/api/DecodedRequest.h"

#include "common/GzipStream.h"
#include "model/DataObjSink.h"
#include "model/DataSetXmlStream.h"

#include <QByteArray>
#include <QList>

#include <deque>
#include <memory>

class HttpResponse;

// Makes the XML data-set reply of a read while the storage steps its
// records, on the thread that reads. The first records are kept; from
// `largeRead` records on, each record is written as XML into a gzip stream
// as it comes and let go, so a large read holds its compressed reply (some
// tenth of the XML) and never a list of its records. The reply of a small
// read is made as DataPathReply::records makes it; a large one is sent from
// the compressed pieces (CompressedBodySource). Both carry the bytes
// dataObjListToDataObjXML writes for the records.
class DataSetReplyBuilder : public DataObjSink
{
public:
    DataSetReplyBuilder(const QList<DecodedRequest::BodyEncoding> &acceptedEncodings,
                        qsizetype largeRead);

    void take(const pDataObj &record) override;

    // Sets the reply after a successful read. A record that XML cannot carry
    // makes it a 500, logged with `errorLine`.
    void reply(HttpResponse &response, const char *errorLine);

private:
    void _startLarge();
    void _write(const pDataObj &record);
    // Compresses the XML written so far; `last` ends the gzip member.
    void _compress(bool last);

    const QList<DecodedRequest::BodyEncoding> m_acceptedEncodings;
    const bool m_gzipClient;
    const qsizetype m_largeRead;
    DataObjList m_first;
    bool m_large = false;
    bool m_failed = false;
    DataSetXmlStream m_xml;
    std::unique_ptr<GzipStream> m_gzip;
    QByteArray m_text;
    QByteArray m_piece;
    std::deque<QByteArray> m_pieces;
};
