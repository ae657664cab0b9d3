#pragma once

#include "http/HttpBodySource.h"
#include "server/api/LargeReplyGate.h"

#include "common/GzipStream.h"
#include "model/DataSetXmlWriter.h"

#include <memory>

// The body of a large data-path reply, written from the records while the
// client takes it: a few tens of kilobytes of XML at a time, gzipped on the
// way when the client accepts gzip. Nothing but the records (each let go
// once written) and one piece are held; the storage was read, under its
// lock, before the source was made, so the body is the state of that read.
// The large-reply permit, when given, is held until the last record is
// written: it bounds how many readers' records are in memory at once.
class DataSetBodySource : public HttpBodySource
{
public:
    // The writer must be valid.
    DataSetBodySource(std::unique_ptr<DataSetXmlWriter> writer, bool gzip,
                      std::unique_ptr<LargeReplyGate::Permit> permit);

    Step next(QByteArray &piece) override;

private:
    std::unique_ptr<DataSetXmlWriter> m_writer;
    std::unique_ptr<GzipStream> m_gzip;
    std::unique_ptr<LargeReplyGate::Permit> m_permit;
    bool m_finished = false;
};
