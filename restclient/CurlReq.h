#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

// The description of one transfer: URL, header lines and inactivity
// time-out. The kind selects the Content-Type (and the device credential
// lines of kinds 0 and 1).
class CurlReq
{
public:
    enum Kind {
        KindDeviceJson = 0,  // JSON with "auth" and "description" lines
        KindDeviceForm = 1,  // form with an "auth" line
        KindJson = 2,
        KindForm = 3,
        KindMultipart = 4,
        KindOctetStream = 5,
        KindXml = 6,
    };

    // An empty description: no URL and no lines; no reply can be made from it.
    CurlReq() = default;
    // Kinds 2, 3, 5 and 6.
    CurlReq(const QUrl &url, Kind kind);
    static CurlReq deviceJson(const QUrl &url, const QString &secret, const QString &description);
    static CurlReq deviceForm(const QUrl &url, const QString &secret);
    static CurlReq multipart(const QUrl &url, const QByteArray &boundary);

    // Refuses (returns -1) a line carrying CR, LF or NUL, which would inject
    // further header lines; a description with a refused line cannot be sent.
    int appendHeader(const QByteArray &line);
    void addAuthorization(const QString &authorization);
    void addToken(const QString &token);
    void addAcceptEncoding(const QString &name);
    void addContentEncoding(const QString &name);

    QUrl url() const { return m_url; }
    int kind() const { return m_kind; }
    QList<QByteArray> headerLines() const { return m_lines; }
    bool isValid() const { return m_valid && m_url.isValid(); }
    int timeout() const { return m_timeout; }
    void setTimeout(int ms) { m_timeout = ms; }
    // The most reply body bytes the receiver takes; negative: no limit. A
    // body that grows past it stops the transfer, which then ends without an
    // answer (status 0); the piece that crossed the limit is still handed on,
    // so the receiver can tell a body that was too large.
    qint64 maxReplySize() const { return m_maxReplySize; }
    void setMaxReplySize(qint64 bytes) { m_maxReplySize = bytes; }

private:
    void _appendOptional(const char *name, const QString &value);

    QUrl m_url;
    int m_kind = -1;
    QList<QByteArray> m_lines;
    int m_timeout = -1;
    qint64 m_maxReplySize = -1;
    bool m_valid = true;
};
