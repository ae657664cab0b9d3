/*
 * Wraps the shared gzip routines as the gzip body encoding. Both directions return an empty array
 * on failure, and an empty result also counts as failure. Decoding is capped at the size given at
 * construction.
 */
#include "restclient/GzipCompressor.h"

#include "common/Gzip.h"

#include <QDebug>

GzipCompressor::GzipCompressor(qint64 maxDecodedBytes)
    : DataEncodingHandler(RESTfulData::EncodingGzip)
    , m_maxDecodedBytes(maxDecodedBytes)
{
}

QByteArray GzipCompressor::encode(const QByteArray &data)
{
    QByteArray output;
    // Compressing always produces some output, so an empty result here can only mean a failure.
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
    bool tooLarge = false;
    if (!gzipDecompress(data, output, m_maxDecodedBytes, &tooLarge) || output.isEmpty()) {
        // Only the log line tells a body that was too large from a corrupt one; the caller gets an
        // empty array either way.
        if (tooLarge)
            qDebug() << "GzipCompressor::decode failed, output past" << m_maxDecodedBytes << "bytes";
        else
            qDebug() << "GzipCompressor::decode failed";
        return QByteArray();
    }
    qDebug() << "GzipCompressor::decode success" << data.size() << output.size();
    return output;
}
