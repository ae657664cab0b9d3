/*
 * Gives the default hooks: no request is answered at once, every request proceeds on admission,
 * and the end of a request does nothing.
 */
#include "http/HttpRequestHandler.h"

HttpRequestHandler::HttpRequestHandler(QObject *parent)
    : QObject(parent)
{
}

bool HttpRequestHandler::answersAtOnce(const HttpRequest &) const
{
    return false;
}

HttpAdmission HttpRequestHandler::admit(HttpRequest &, HttpResponse &, const HttpWake &)
{
    return HttpAdmission::proceed();
}

void HttpRequestHandler::requestEnded(HttpRequest &) {}
