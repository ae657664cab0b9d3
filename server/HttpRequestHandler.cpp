/*
 * Constructs the request handler as a QObject under the given parent.
 */
#include "server/HttpRequestHandler.h"

HttpRequestHandler::HttpRequestHandler(QObject *parent)
    : QObject(parent)
{
}
