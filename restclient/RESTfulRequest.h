#pragma once

#include "restclient/RESTfulCallback.h"
#include "restclient/RESTfulData.h"
#include "restclient/RESTfulParam.h"

#include <QString>
#include <QStringList>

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

    // DataStorage commands of the database service (codes 183 to 192, see
    // DataStorageCommand). Each resets the content, addresses the service at
    // this request's host and the configured port, and hands the request to
    // the handler: 0 when the handler took it (a refusal by a validator then
    // comes back through the finished callback), -1 when nothing was sent
    // (no handler, no valid address, or the request could not be prepared).
    // An encoding id is kept only where the command allows it.
    int getLoginInfo();
    // The arguments joined by "&", or "Empty" when that gives nothing.
    int postLogin(const QStringList &loginArguments);
    int getManage(int encodingId);
    int postManage(const QByteArray &body, int encodingId);
    // The query is a URL query text (see DataQueryParam::toUrlQuery).
    int getUserData(int encodingId, const QByteArray &query);
    int postUserData(const QByteArray &body, int encodingId);
    int getAccessData(int encodingId, const QByteArray &query);
    int postAccessData(const QByteArray &body, int encodingId);
    int getUserBasedAccessData(int encodingId, const QByteArray &query);
    int postUserBasedAccessData(const QByteArray &body, int encodingId);
    int postDiffDataReset();
    int getDiffData(int encodingId);
    int postDiffDataGetCountAndKeep();
    int postDiffDataGetStatusAndKeep();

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
