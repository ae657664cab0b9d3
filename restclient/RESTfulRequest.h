#pragma once

#include "restclient/RESTfulCallback.h"
#include "restclient/RESTfulData.h"
#include "restclient/RESTfulParam.h"

#include <QString>

class RESTfulObjTracker;
class RESTfulReqHandler;

// One REST call: its address, content, credentials, callbacks and the
// handler that sends it. A value; the in-flight request works on a copy.
class RESTfulRequest : public RESTfulParam
{
public:
    RESTfulRequest(const QString &host = QString(), const QString &userName = QString(),
                   const QString &password = QString(), const QString &token = QString(),
                   RESTfulReqHandler *handler = nullptr, RESTfulObjTracker *tracker = nullptr,
                   QByteArray *replyBuffer = nullptr);

    // Empties the content and selects the command; builders start with it.
    void resetContent(int code);
    void setAuthentication(const QString &userName, const QString &password);
    void setToken(const QString &newToken) { token = newToken; }
    void setReplyBuffer(QByteArray *buffer) { replyBuffer = buffer; }
    void setHost(const QString &newHost);
    void setPathSegment(const QString &segment);
    // The password part of the authorization: everything after its first ":".
    QString password() const;

    RESTfulData::Content content;
    int contentKind = ContentForm;
    int encoding = RESTfulData::EncodingNone;
    QString requestId;
    RESTfulReqHandler *handler = nullptr;
    RESTfulObjTracker *tracker = nullptr;
    // Inactivity time-out in milliseconds; negative: none.
    int timeout = -1;
    UploadProgressCallback uploadProgress;
    FinishedCallback finished;
    ReceivedDataCallback receivedData;
    // User name ":" password, sent as Basic authorization.
    QString authorization;
    QString token;
    QString pathSegment = QStringLiteral("Quenta");
};
