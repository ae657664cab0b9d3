#include "restclient/RESTfulRequest.h"

#include <QUuid>

RESTfulRequest::RESTfulRequest(const QString &host, const QString &userName,
                               const QString &password, const QString &token,
                               RESTfulReqHandler *handler, RESTfulObjTracker *tracker,
                               QByteArray *replyBuffer)
    : RESTfulParam(host, replyBuffer)
    , requestId(QUuid::createUuid().toString())
    , handler(handler)
    , tracker(tracker)
    , authorization(userName + QLatin1Char(':') + password)
    , token(token)
{
}

void RESTfulRequest::resetContent(int code)
{
    commandCode = code;
    accessKind = 0;
    contentKind = ContentForm;
    encoding = RESTfulData::EncodingNone;
    content = RESTfulData::Content();
}

void RESTfulRequest::setAuthentication(const QString &userName, const QString &password)
{
    authorization = userName + QLatin1Char(':') + password;
}

void RESTfulRequest::setHost(const QString &newHost)
{
    host = newHost;
    baseUrl = QStringLiteral("https://") + host + QStringLiteral(":9443/") + pathSegment
              + QStringLiteral("/v1");
}

void RESTfulRequest::setPathSegment(const QString &segment)
{
    pathSegment = segment;
    setHost(host);
}

QString RESTfulRequest::password() const
{
    const int colon = authorization.indexOf(QLatin1Char(':'));
    return colon < 0 ? authorization : authorization.mid(colon + 1);
}
