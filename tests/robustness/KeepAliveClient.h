/*
 * Sends blocking HTTPS requests through one libcurl easy handle kept for the object's lifetime, so
 * consecutive sends can reuse the open connection. Each send clears the previous options, then
 * sets the URL, CA file, a 30-second limit, method, body and headers, performs the transfer and
 * returns the libcurl result, the HTTP status and the collected body in a Reply.
 */
#pragma once

#include <QByteArray>
#include <QList>

#include <curl/curl.h>

// A blocking HTTPS client that keeps its connection open between requests,
// as the REST client does; one per thread. The server's certificate is
// checked against the given file. The test program calls curl_global_init.
class KeepAliveClient
{
public:
    struct Reply
    {
        CURLcode result = CURLE_OK;
        long status = 0;
        QByteArray body;
    };

    KeepAliveClient(quint16 port, const QByteArray &caFile)
        : m_curl(curl_easy_init()),
          m_base("https://127.0.0.1:" + QByteArray::number(port)),
          m_caFile(caFile)
    {
    }
    ~KeepAliveClient() { curl_easy_cleanup(m_curl); }

    KeepAliveClient(const KeepAliveClient &) = delete;
    KeepAliveClient &operator=(const KeepAliveClient &) = delete;

    Reply send(const QByteArray &method, const QByteArray &target, const QList<QByteArray> &headers,
               const QByteArray &body = QByteArray())
    {
        Reply reply;
        // Reset drops the previous request's options but keeps the handle's open connections,
        // which lets the next request reuse them.
        curl_easy_reset(m_curl);
        const QByteArray url = m_base + target;
        curl_easy_setopt(m_curl, CURLOPT_URL, url.constData());
        curl_easy_setopt(m_curl, CURLOPT_CAINFO, m_caFile.constData());
        curl_easy_setopt(m_curl, CURLOPT_TIMEOUT, 30L);
        // Keeps libcurl's time-out handling from using signals, which matters with one client per
        // thread.
        curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &reply.body);
        curl_easy_setopt(m_curl, CURLOPT_CUSTOMREQUEST, method.constData());
        // The size is passed explicitly, so a body holding NUL bytes goes out whole; a POST with
        // no body still sends a length of 0.
        if (method == "POST" || !body.isEmpty()) {
            curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, body.constData());
            curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        }
        curl_slist *list = nullptr;
        for (const QByteArray &header : headers)
            list = curl_slist_append(list, header.constData());
        curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, list);
        reply.result = curl_easy_perform(m_curl);
        // status stays 0 when the transfer ended without an HTTP response.
        curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &reply.status);
        curl_slist_free_all(list);
        return reply;
    }

private:
    static size_t collect(char *data, size_t size, size_t count, void *body)
    {
        // Returning the full byte count tells libcurl all data was taken; any other value ends the
        // transfer with an error.
        static_cast<QByteArray *>(body)->append(data, qsizetype(size * count));
        return size * count;
    }

    CURL *m_curl;
    QByteArray m_base;
    QByteArray m_caFile;
};
