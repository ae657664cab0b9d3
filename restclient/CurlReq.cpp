/*
 * Builds the header lines of one request on top of its URL and kind. Each constructor or factory
 * first gets the fixed lines from the constructor, then adds the credential, boundary or optional
 * lines through appendHeader(). One refused line leaves the whole description invalid, whatever is
 * appended after it.
 */
#include "restclient/CurlReq.h"

#include <QDebug>

namespace {
// Both device kinds share the Content-Type of their plain kind. The multipart line ends in
// "boundary=" because multipart() appends the boundary itself.
QByteArray contentTypeLine(CurlReq::Kind kind)
{
    switch (kind) {
    case CurlReq::KindDeviceJson:
    case CurlReq::KindJson:
        return "Content-Type: application/json";
    case CurlReq::KindDeviceForm:
    case CurlReq::KindForm:
        return "Content-Type: application/x-www-form-urlencoded; charset=UTF-8";
    case CurlReq::KindMultipart:
        return "Content-Type: multipart/form-data; boundary=";
    case CurlReq::KindOctetStream:
        return "Content-Type: application/octet-stream";
    case CurlReq::KindXml:
        return "Content-Type: application/xml";
    }
    return QByteArray();
}
}

CurlReq::CurlReq(const QUrl &url, Kind kind)
    : m_url(url)
    , m_kind(kind)
{
    // Blank values keep libcurl's own Expect and Accept lines out.
    appendHeader("Expect: ");
    appendHeader("Accept: ");
    appendHeader("Connection: close");
    // A multipart request gets its Content-Type from multipart(), which has the boundary, so it is
    // not added here.
    if (kind != KindMultipart)
        appendHeader(contentTypeLine(kind));
}

CurlReq CurlReq::deviceJson(const QUrl &url, const QString &secret, const QString &description)
{
    CurlReq req(url, KindDeviceJson);
    // A secret or description with a line break is refused, and the returned request then reports
    // isValid() false.
    req.appendHeader("auth: " + secret.toUtf8());
    req.appendHeader("description: " + description.toUtf8());
    return req;
}

CurlReq CurlReq::deviceForm(const QUrl &url, const QString &secret)
{
    CurlReq req(url, KindDeviceForm);
    req.appendHeader("auth: " + secret.toUtf8());
    return req;
}

CurlReq CurlReq::multipart(const QUrl &url, const QByteArray &boundary)
{
    CurlReq req(url, KindMultipart);
    // For example, the boundary "abc" gives "Content-Type: multipart/form-data; boundary=abc".
    req.appendHeader(contentTypeLine(KindMultipart) + boundary);
    return req;
}

int CurlReq::appendHeader(const QByteArray &line)
{
    // m_valid is never set back to true, so later lines cannot make the request sendable again.
    if (line.contains('\r') || line.contains('\n') || line.contains('\0')) {
        qDebug() << "CurlReq::appendHeader";
        m_valid = false;
        return -1;
    }
    m_lines.append(line);
    return 0;
}

void CurlReq::addAuthorization(const QString &authorization)
{
    // The whole string's UTF-8 bytes are Base64-encoded. Base64 has no CR or LF, so this line is
    // never refused.
    if (!authorization.isEmpty())
        appendHeader("Authorization: Basic " + authorization.toUtf8().toBase64());
}

void CurlReq::addToken(const QString &token)
{
    _appendOptional("token: ", token);
}

void CurlReq::addAcceptEncoding(const QString &name)
{
    _appendOptional("Accept-Encoding: ", name);
}

void CurlReq::addContentEncoding(const QString &name)
{
    _appendOptional("Content-Encoding: ", name);
}

void CurlReq::_appendOptional(const char *name, const QString &value)
{
    // An empty value adds no line at all, rather than a header with a blank value.
    if (!value.isEmpty())
        appendHeader(name + value.toUtf8());
}
