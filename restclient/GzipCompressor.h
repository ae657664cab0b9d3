#pragma once

#include "restclient/RESTfulData.h"

// The "gzip" body encoding.
class GzipCompressor : public RESTfulData::DataEncodingHandler
{
public:
    // Decoding fails as soon as the output would grow past maxDecodedBytes
    // (negative: no limit), so a small body cannot unpack into gigabytes.
    explicit GzipCompressor(qint64 maxDecodedBytes = -1);

    QByteArray encode(const QByteArray &data) override;
    QByteArray decode(const QByteArray &data) override;

private:
    qint64 m_maxDecodedBytes;
};
