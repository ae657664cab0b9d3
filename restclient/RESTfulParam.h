#pragma once

#include "restclient/RESTfulOpt.h"
#include "restclient/TransportFailure.h"

#include <QByteArray>
#include <QString>

// The addressing part of one REST request; reply callbacks receive it.
class RESTfulParam : public RESTfulOpt
{
public:
    RESTfulParam(const QString &host = QString(), QByteArray *replyBuffer = nullptr);

    // "https://" host ":9443/Quenta/v1", the base of the device paths.
    QString baseUrl;
    QString url;
    QString host;
    // Where the caller's data callback collects the answer; not owned.
    QByteArray *replyBuffer = nullptr;
    int commandCode = OptNone;
    quint8 accessKind = 0;
    quint8 method = MethodGet;
    // Set for the finished callback: why no HTTP answer came.
    TransportFailure transportFailure = TransportFailure::None;
};
