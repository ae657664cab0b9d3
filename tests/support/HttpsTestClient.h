#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <curl/curl.h>

#include <cstring>

// A blocking HTTPS client for tests that talk to a listener on the loopback
// interface. The server's certificate is checked against the given file.
// The test program links libcurl and calls curl_global_init itself.
namespace HttpsTest {

struct FilePart
{
    QByteArray field;
    QByteArray fileName;
    QByteArray content;
};

struct ClientRequest
{
    QByteArray method = "GET";
    QByteArray target = "/";  // path and query
    QList<QByteArray> headers;
    QByteArray body;
    bool chunked = false;
    QList<QPair<QByteArray, QByteArray>> fields;  // multipart, when fields or files are set
    QList<FilePart> files;
    long tlsVersion = CURL_SSLVERSION_TLSv1_2;  // the only version offered
    QByteArray tlsCiphers = "DEFAULT:@SECLEVEL=0";  // TLS 1.2 suites offered, OpenSSL names
    QByteArray sourceAddress;  // the client's own loopback address; empty: the usual one
    long timeoutSeconds = 30;
    bool plainHttp = false;
    // Reads the body through a callback that counts what the client sent.
    qint64 streamedSize = -1;
    // Goes away (closes the connection) once this much of the reply's body
    // has come; -1: takes it whole.
    qint64 leaveAfter = -1;
};

struct ClientReply
{
    // result is libcurl's code for the whole transfer; status stays 0 when no response arrived.
    CURLcode result = CURLE_OK;
    long status = 0;
    QMap<QByteArray, QByteArray> headers;  // lower-case names
    QByteArray body;
    qint64 bytesSent = 0;
    // Copied from the request because collectBody sees only the reply.
    qint64 leaveAfter = -1;
};

// Appends each chunk before checking the limit, so the body can exceed leaveAfter by the rest of
// the last chunk: with a limit of 100 and chunks of 64 bytes, 128 bytes are kept.
inline size_t collectBody(char *data, size_t size, size_t count, void *reply)
{
    auto *collected = static_cast<ClientReply *>(reply);
    collected->body.append(data, int(size * count));
    // Taking less than was given ends the transfer.
    if (collected->leaveAfter >= 0 && collected->body.size() >= collected->leaveAfter)
        return 0;
    return size * count;
}

// Lines with no colon after at least one character, such as the status line and the blank closing
// line, are skipped; a repeated header name keeps only its last value, since QMap::insert
// replaces.
inline size_t collectHeader(char *data, size_t size, size_t count, void *reply)
{
    const QByteArray line = QByteArray(data, int(size * count)).trimmed();
    const int colon = line.indexOf(':');
    if (colon > 0)
        static_cast<ClientReply *>(reply)->headers.insert(line.left(colon).toLower(),
                                                          line.mid(colon + 1).trimmed());
    return size * count;
}

struct Stream
{
    qint64 remaining;
    ClientReply *reply;
};

// Fills libcurl's buffer with 'x' up to what remains and counts each byte in bytesSent; returning
// 0 once remaining reaches 0 ends the upload. Only the size of request.body matters here, never
// its content.
inline size_t streamBody(char *buffer, size_t size, size_t count, void *stream)
{
    auto *state = static_cast<Stream *>(stream);
    const size_t n = size_t(qMin<qint64>(qint64(size * count), state->remaining));
    memset(buffer, 'x', n);
    state->remaining -= qint64(n);
    state->reply->bytesSent += qint64(n);
    return n;
}

class Client
{
public:
    explicit Client(QString caFile) : m_caFile(std::move(caFile)) {}

    ClientReply send(quint16 port, const ClientRequest &request) const
    {
        ClientReply reply;
        reply.leaveAfter = request.leaveAfter;
        CURL *curl = curl_easy_init();
        const QByteArray url = (request.plainHttp ? "http" : "https")
                               + QByteArray("://127.0.0.1:") + QByteArray::number(port)
                               + request.target;
        const QByteArray caFile = m_caFile.toLocal8Bit();
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.constData());
        // The low bits set the lowest version and the same value shifted by 16 the highest, so
        // exactly one version is offered.
        curl_easy_setopt(curl, CURLOPT_SSLVERSION, request.tlsVersion | (request.tlsVersion << 16));
        // Let the client offer old protocol versions and suites, so that
        // refusing them is the server's doing.
        curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, request.tlsCiphers.constData());
        // The 'host!' prefix makes libcurl take the value as an address rather than an interface
        // name; it is applied only when an address is given.
        const QByteArray source = "host!" + request.sourceAddress;
        if (!request.sourceAddress.isEmpty())
            curl_easy_setopt(curl, CURLOPT_INTERFACE, source.constData());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.timeoutSeconds);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.constData());
        // HEAD also needs NOBODY, so libcurl does not wait for a body after the headers.
        if (request.method == "HEAD")
            curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);

        curl_slist *headers = nullptr;
        for (const QByteArray &header : request.headers)
            headers = curl_slist_append(headers, header.constData());
        if (request.chunked)
            headers = curl_slist_append(headers, "Transfer-Encoding: chunked");

        curl_mime *mime = nullptr;
        // Lives on the stack until after curl_easy_perform, because libcurl keeps its address as
        // read data; it starts at streamedSize.
        Stream stream {request.streamedSize, &reply};
        if (!request.fields.isEmpty() || !request.files.isEmpty()) {
            mime = curl_mime_init(curl);
            for (const auto &field : request.fields) {
                curl_mimepart *part = curl_mime_addpart(mime);
                curl_mime_name(part, field.first.constData());
                curl_mime_data(part, field.second.constData(), size_t(field.second.size()));
            }
            for (const FilePart &file : request.files) {
                curl_mimepart *part = curl_mime_addpart(mime);
                curl_mime_name(part, file.field.constData());
                curl_mime_filename(part, file.fileName.constData());
                curl_mime_data(part, file.content.constData(), size_t(file.content.size()));
            }
            curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.constData());
        } else if (request.streamedSize >= 0 || request.chunked) {
            // Chunked without streamedSize sends as many bytes as body holds, and no size is
            // declared, so the length travels in chunks.
            if (request.streamedSize < 0)
                stream.remaining = request.body.size();
            curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(curl, CURLOPT_READFUNCTION, streamBody);
            curl_easy_setopt(curl, CURLOPT_READDATA, &stream);
            if (!request.chunked)
                curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(stream.remaining));
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.constData());
        } else if (!request.body.isNull()) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.constData());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

        // The status is read from the handle before cleanup; the MIME data and header list are
        // freed only after perform because the transfer uses them.
        reply.result = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
        curl_mime_free(mime);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
        return reply;
    }

private:
    QString m_caFile;
};

}
