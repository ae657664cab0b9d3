/*
 * Holds one received request in maps that the reader fills and handlers query. Headers are keyed
 * by lower-cased name and parameters by exact name. Uploads are held as unique pointers, so each
 * temporary file lives exactly as long as the request.
 */
#include "http/HttpRequest.h"

#include <QTemporaryFile>

HttpRequest::HttpRequest() = default;
HttpRequest::~HttpRequest() = default;

QByteArray HttpRequest::header(const QByteArray &lowerCaseName) const
{
    return m_headers.value(lowerCaseName);
}

QTemporaryFile *HttpRequest::uploadedFile(const QByteArray &fieldName) const
{
    const auto found = m_uploads.find(fieldName);
    return found == m_uploads.end() ? nullptr : found->second.get();
}

void HttpRequest::addHeader(const QByteArray &name, const QByteArray &value)
{
    const QByteArray key = name.toLower();
    // Because of this check, a repeated header keeps its first value and the later one is ignored.
    if (!m_headers.contains(key))
        m_headers.insert(key, value);
}

void HttpRequest::setParameter(const QByteArray &name, const QByteArray &value)
{
    m_parameters.insert(name, value);
}

void HttpRequest::setUploadedFile(const QByteArray &fieldName,
                                  std::unique_ptr<QTemporaryFile> file)
{
    m_uploads[fieldName] = std::move(file);
}
