#pragma once

#include "http/HttpRequest.h"

#include <QByteArray>


struct MHD_Connection;
struct MHD_PostProcessor;
class QTemporaryFile;

// Gathers one request while libmicrohttpd receives it: header and query
// first, then the body piece by piece, enforcing the size limits. Multipart
// bodies are split as they arrive; their files go to temporary files.
// Used by one thread at a time (the event loop's, never a worker's while
// the request is read).
class HttpRequestReader
{
public:
    // Body limits in bytes: of multipart requests and of all others.
    HttpRequestReader(qint64 maxRequestSize, qint64 maxMultiPartSize);
    ~HttpRequestReader();
    HttpRequestReader(const HttpRequestReader &) = delete;
    HttpRequestReader &operator=(const HttpRequestReader &) = delete;

    // Takes method, path, peer, headers and query. Returns 0 when the body
    // may follow, else the status to reply at once without reading the body
    // (400 for a body length given twice or two ways, 413 for one announced
    // past the limit).
    int begin(MHD_Connection *connection, const char *method, const char *url);
    // A body that passes its limit fails with 413 and is thrown away as it
    // comes; false once it is so far past that no more of it is wanted.
    bool feed(const char *data, size_t size);
    // Returns 0 when the request is complete and can be served, else the
    // status to reply instead.
    int finish();

    HttpRequest &request() { return m_request; }

    // The multipart parser's callback: one piece of one part.
    bool takePart(const char *key, const char *fileName, const char *data, uint64_t offset,
                  size_t size);

private:
    int _beginMultipart(MHD_Connection *connection);
    bool _startPart(const QByteArray &key, bool isFile);
    void _endPart();
    void _parseUrlEncoded(const QByteArray &text);

    const qint64 m_maxRequestSize;
    const qint64 m_maxMultiPartSize;
    HttpRequest m_request;
    bool m_multipart = false;
    bool m_urlEncoded = false;
    qint64 m_limit = 0;
    qint64 m_received = 0;
    int m_failure = 0;
    MHD_PostProcessor *m_parser = nullptr;

    // The multipart part being received.
    QByteArray m_partKey;
    bool m_partIsFile = false;
    qint64 m_partSize = 0;
    QByteArray m_fieldValue;
    QTemporaryFile *m_partFile = nullptr;
};
