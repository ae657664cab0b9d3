/*
 * Derives baseUrl from host with a fixed prefix and suffix. url stays empty until a request sets
 * it.
 */
#include "restclient/RESTfulParam.h"

RESTfulParam::RESTfulParam(const QString &host, QByteArray *replyBuffer)
    : baseUrl(QStringLiteral("https://") + host + QStringLiteral(":9443/Quenta/v1"))
    , host(host)
    , replyBuffer(replyBuffer)
{
}
