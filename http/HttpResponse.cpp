/*
 * Keeps headers as an ordered list with case-blind replacement; write appends to the body and
 * takes the data over when the body is still empty.
 */
#include "http/HttpResponse.h"

void HttpResponse::setHeader(const QByteArray &name, const QByteArray &value)
{
    for (auto &header : m_headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = value;
            return;
        }
    }
    m_headers.append({name, value});
}

void HttpResponse::write(QByteArray data)
{
    if (m_body.isEmpty())
        m_body = std::move(data);
    else
        m_body += data;
}
