#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <map>
#include <memory>

class QTemporaryFile;

// One received HTTP request as the request handler sees it. The listener
// fills it; handlers and tests only read it (tests may also build one).
class HttpRequest
{
public:
    HttpRequest();
    ~HttpRequest();
    HttpRequest(const HttpRequest &) = delete;
    HttpRequest &operator=(const HttpRequest &) = delete;

    // The method text as the client sent it, letter case included.
    QByteArray method() const { return m_method; }
    // The URL path, percent escapes resolved, without the query.
    QByteArray path() const { return m_path; }
    // Header lookup by lower-case name; the first header of that name wins.
    QByteArray header(const QByteArray &lowerCaseName) const;
    // Query, url-encoded body and multipart fields merged, URL-decoded;
    // a later value of the same name replaces an earlier one.
    QByteArray parameter(const QByteArray &name) const { return m_parameters.value(name); }
    QMap<QByteArray, QByteArray> parameters() const { return m_parameters; }
    // The body as received; empty for multipart requests, whose fields are
    // parameters and whose files are uploads.
    QByteArray body() const { return m_body; }
    // The uploaded file of a multipart field, open for reading at its start,
    // or null. The file is owner-only and removed when the request ends.
    QTemporaryFile *uploadedFile(const QByteArray &fieldName) const;
    // The client's IP address as text; empty when unknown.
    QString peerAddress() const { return m_peerAddress; }

    void setMethod(const QByteArray &method) { m_method = method; }
    void setPath(const QByteArray &path) { m_path = path; }
    void setPeerAddress(const QString &address) { m_peerAddress = address; }
    // Keeps the first header of a name; the name is stored in lower case.
    void addHeader(const QByteArray &name, const QByteArray &value);
    void setParameter(const QByteArray &name, const QByteArray &value);
    void appendBody(const QByteArray &data) { m_body += data; }
    // Takes the file over, replacing an earlier upload of the same field.
    void setUploadedFile(const QByteArray &fieldName, std::unique_ptr<QTemporaryFile> file);

private:
    QByteArray m_method;
    QByteArray m_path;
    QString m_peerAddress;
    QMap<QByteArray, QByteArray> m_headers;
    QMap<QByteArray, QByteArray> m_parameters;
    QByteArray m_body;
    std::map<QByteArray, std::unique_ptr<QTemporaryFile>> m_uploads;
};
