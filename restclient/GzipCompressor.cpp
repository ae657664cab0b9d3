#include "restclient/GzipCompressor.h"

#include "common/Gzip.h"

#include <QDebug>

GzipCompressor::GzipCompressor()
    : DataEncodingHandler(RESTfulData::EncodingGzip)
{
}

QByteArray GzipCompressor::encode(const QByteArray &data)
{
    QByteArray output;
    if (!gzipCompress(data, output) || output.isEmpty()) {
        qDebug() << "GzipCompressor::encode failed";
        return QByteArray();
    }
    qDebug() << "GzipCompressor::encode success" << data.size() << output.size();
    return output;
}

QByteArray GzipCompressor::decode(const QByteArray &data)
{
    QByteArray output;
    if (!gzipDecompress(data, output) || output.isEmpty()) {
        qDebug() << "GzipCompressor::decode failed";
        return QByteArray();
    }
    qDebug() << "GzipCompressor::decode success" << data.size() << output.size();
    return output;
}
