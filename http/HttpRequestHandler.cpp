#include "http/HttpRequestHandler.h"

HttpRequestHandler::HttpRequestHandler(QObject *parent)
    : QObject(parent)
{
}

bool HttpRequestHandler::answersAtOnce(const HttpRequest &) const
{
    return false;
}
