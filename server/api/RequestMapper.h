#pragma once

#include "http/HttpRequestHandler.h"
#include "server/api/DecodedRequest.h"
#include "server/api/LoginThrottle.h"

#include "model/DataSetItem.h"
#include "model/ServerInfoParam.h"
#include "model/UserData.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QTimer>

class DataFilter;
class QSettings;
struct DataGetRequest;
struct EndpointContext;

// The request handler of the DataStorage REST interface. The listener calls
// `service` on its connection threads, several at a time; apart from the
// login throttle the mapper keeps no state that a request changes. It
// decodes a request once, applies the credential gate and hands the request
// to the path's endpoint. Login attempts pass the throttle before a worker
// takes them; its time step is the ini key `loginThrottleDelay` of the group
// `listener` (ms).
class RequestMapper : public HttpRequestHandler
{
    Q_OBJECT

public:
    explicit RequestMapper(QObject *parent = nullptr);
    ~RequestMapper() override;

    // Every path but Login needs Basic credentials (a non-empty user name
    // and password), unknown paths included: 401 without them. A path that
    // is not in the table: 404. Manage: any method, 200 with an empty body.
    // The other paths: see their endpoints.
    void service(HttpRequest &request, HttpResponse &response) override;
    // Status and Manage: they only look at the request itself.
    bool answersAtOnce(const HttpRequest &request) const override;
    // A login (POST on Login) goes on when the throttle lets it; a refused
    // one is answered 429 with Retry-After (seconds), when the throttle says.
    // Others go on at once.
    HttpAdmission admit(HttpRequest &request, HttpResponse &response,
                        const HttpWake &wake) override;
    void requestEnded(HttpRequest &request) override;

    // The request codec's reader and writer, the session check and the
    // bridges under the names the rest of the system knows them by.
    static int readRequestData(const HttpRequest &request, qint64 maxBodySize, QByteArray &body);
    static bool writeResponseData(HttpResponse &response, QByteArray body,
                                  DecodedRequest::ContentKind contentKind,
                                  const QList<DecodedRequest::BodyEncoding> &acceptedEncodings);
    static void setResponseStatus(HttpResponse &response, int status);
    static bool parseGetParameters(int pathIndex, const HttpRequest &request,
                                   DataGetRequest *getRequest, DataFilter *filter);
    // True when the session is NOT acceptable (see EndpointContext::isLiveSession).
    static bool checkSessionToken(const UserCredentialPair &credentials, const QString &token);
    static int localAuthAndWrite(const UserCredentialPair &credentials,
                                 const DataSetItemList &items, bool publicBased, QByteArray *body,
                                 const QString &token, bool checkDirtiness);
    static ServerInfoParam buildServerInfo();

    // The largest body a request may unpack to.
    qint64 maxBodySize() const { return m_maxBodySize; }

private:
    RequestMapper(const QSettings &listener, QObject *parent);

    void _dispatch(const EndpointContext &context, HttpRequest &request,
                   HttpResponse &response) const;

    DecodedRequest::Path _pathOf(const HttpRequest &request) const;
    bool _isLoginAttempt(const HttpRequest &request) const;

    QHash<QString, DecodedRequest::Path> m_paths;
    qint64 m_maxBodySize;
    LoginThrottle m_loginThrottle;
    // Forgets the throttle's quiet keys now and then.
    QTimer m_throttleSweep;
};
