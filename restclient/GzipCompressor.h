#pragma once

#include "restclient/RESTfulData.h"

// The "gzip" body encoding.
class GzipCompressor : public RESTfulData::DataEncodingHandler
{
public:
    GzipCompressor();

    QByteArray encode(const QByteArray &data) override;
    QByteArray decode(const QByteArray &data) override;
};
