#pragma once

#include "http/HttpBodySource.h"

#include <QByteArray>
#include <QList>
#include <QPair>

#include <memory>
#include <utility>

// The reply a request handler builds. The listener sends it once the handler
// returns; a reply left untouched is 200 with an empty body. The body is
// either written whole or made by a body source while the client takes it
// (sent in chunks, without a length); a source replaces what was written.
class HttpResponse
{
public:
    int status() const { return m_status; }
    // The reason phrase on the wire is the server library's standard one.
    void setStatus(int status) { m_status = status; }

    QList<QPair<QByteArray, QByteArray>> headers() const { return m_headers; }
    // Replaces an earlier header of the same name (names compare without case).
    void setHeader(const QByteArray &name, const QByteArray &value);

    QByteArray body() const { return m_body; }
    void write(QByteArray data);
    // Hands the body over (a reply of megabytes is not copied to be sent).
    QByteArray takeBody() { return std::exchange(m_body, QByteArray()); }

    void setBodySource(std::unique_ptr<HttpBodySource> source) { m_bodySource = std::move(source); }
    bool hasBodySource() const { return m_bodySource != nullptr; }
    std::unique_ptr<HttpBodySource> takeBodySource() { return std::move(m_bodySource); }

private:
    int m_status = 200;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QByteArray m_body;
    std::unique_ptr<HttpBodySource> m_bodySource;
};
