/*
 * Routes DataStorage requests. The constructor fills a fixed path table, opens storage once and
 * creates the system info before any request arrives. Before a worker takes a request, admit
 * passes POST logins through the login throttle, which lets them go on, defers them to a given
 * time or refuses them with 429. requestEnded releases the throttle's hold, and a one-minute timer
 * sweeps it. service decodes each request once into an EndpointContext, applies the credential
 * gate and the 404 check, then hands the context to the path's endpoint. The static members
 * forward to RequestCodec and the endpoints.
 */
#include "server/api/RequestMapper.h"

#include "http/HttpListenerSettings.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "server/LocalStorageAccessHelper.h"
#include "server/ServerHandler.h"
#include "server/api/AccessDataEndpoint.h"
#include "server/api/DiffDataEndpoint.h"
#include "server/api/EndpointContext.h"
#include "server/api/LoginEndpoint.h"
#include "server/api/LoginInfoEndpoint.h"
#include "server/api/MySystemInfo.h"
#include "server/api/RequestCodec.h"
#include "server/api/StatusEndpoint.h"
#include "server/api/UserDataEndpoint.h"

#include "common/ConfigHandler.h"

#include <QDebug>
#include <QSettings>

#include <utility>

namespace {
// An entry's position becomes its DecodedRequest::Path value. Lookup is by exact text, so a
// trailing slash or different case gives e_noPath.
const char *const kPaths[] = {
    "/Quenta/v1/DataStorage/LoginInfo",
    "/Quenta/v1/DataStorage/Login",
    "/Quenta/v1/DataStorage/Manage",
    "/Quenta/v1/DataStorage/UserData",
    "/Quenta/v1/DataStorage/AccessData",
    "/Quenta/v1/DataStorage/AccessData/UserBased",
    "/Quenta/v1/DataStorage/DiffData",
    "/Quenta/v1/DataStorage/Status",
};

// How often the timer started in the constructor sweeps the login throttle.
constexpr std::chrono::minutes kThrottleSweepInterval {1};
}

RequestMapper::RequestMapper(QObject *parent)
    : RequestMapper(*ConfigHandler::instance()->openSettings(ConfigHandlerKey::Listener), parent)
{
}

RequestMapper::RequestMapper(const QSettings &listener, QObject *parent)
    : HttpRequestHandler(parent)
    , m_maxBodySize(HttpListenerSettings::fromSettings(listener).maxMultiPartSize)
    , m_loginThrottle(LoginThrottle::configuredStep(listener))
{
    qDebug() << "RequestMapper: created";
    m_throttleSweep.setInterval(kThrottleSweepInterval);
    // The sweep runs from a timer connected with this as context, so it fires in the thread the
    // mapper lives in.
    connect(&m_throttleSweep, &QTimer::timeout, this,
            [this] { m_loginThrottle.sweep(LoginThrottle::Clock::now()); });
    m_throttleSweep.start();
    for (int index = 0; index < int(std::size(kPaths)); ++index)
        m_paths.insert(QString::fromLatin1(kPaths[index]), DecodedRequest::Path(index));
    // Opens the storage and makes the helpers' shared state before the
    // first request thread needs it.
    { LocalStorageAccessHelper helper; }
    // Forces the singleton here; its constructor reads the size limits and writes back any that
    // differ in the ini.
    __RequestMapper::MySystemInfo::instance();
}

RequestMapper::~RequestMapper() { qDebug() << "RequestMapper: deleted"; }

void RequestMapper::service(HttpRequest &request, HttpResponse &response)
{
    // Bundles the decoded request, the body cap, the diff handler and the throttle, which each
    // endpoint receives.
    EndpointContext context {RequestCodec::decode(request), m_maxBodySize, serverDiffHandler(),
                             &m_loginThrottle};
    DecodedRequest &decoded = context.request;
    // A path missing from the table becomes e_noPath.
    decoded.pathIndex = m_paths.value(decoded.path, DecodedRequest::e_noPath);
    // Every path but Login needs Basic credentials, unknown paths included,
    // so that the path table is not open to anonymous probing.
    if (decoded.pathIndex != DecodedRequest::e_Login
        && (decoded.credentials.userName.isEmpty() || decoded.credentials.credential.isEmpty())) {
        RequestCodec::setResponseStatus(response, 401);
        return;
    }
    // Reached only with credentials, so an anonymous probe of an unknown path gets 401, not 404.
    if (decoded.pathIndex == DecodedRequest::e_noPath) {
        qDebug().noquote() << "RequestMapper::service RESTful API" << decoded.path << "not support";
        RequestCodec::setResponseStatus(response, 404);
        return;
    }
    // The status the endpoint leaves on the response is checked below.
    _dispatch(context, request, response);
    // A request refused as a whole for a right its user lacks is worth a
    // line; the Login's own refusals are written by the throttle.
    // (The user name is the caller's text: written quoted, with its line
    // ends escaped.)
    if (response.status() == 403) {
        QDebug line = qWarning().noquote();
        line << "RequestMapper::service refused" << decoded.path << "for user";
        line.quote() << decoded.credentials.userName;
        line.noquote() << "(no permission)";
    }
}

bool RequestMapper::answersAtOnce(const HttpRequest &request) const
{
    // Looks up the raw request, because this check comes before any decode.
    const DecodedRequest::Path path = _pathOf(request);
    return path == DecodedRequest::e_Status || path == DecodedRequest::e_Manage;
}

HttpAdmission RequestMapper::admit(HttpRequest &request, HttpResponse &response,
                                   const HttpWake &wake)
{
    // Anything other than a POST on Login skips the throttle, a GET on Login included.
    if (!_isLoginAttempt(request))
        return HttpAdmission::proceed();
    // admit runs before service, so the user name is parsed straight from the header here.
    const LoginThrottle::Decision decision = m_loginThrottle.admit(
        &request, RequestCodec::credentialsOf(request.header("authorization")).userName,
        request.peerAddress(), LoginThrottle::Clock::now(), wake);
    switch (decision.kind) {
    case LoginThrottle::Decision::Proceed:
        break;
    case LoginThrottle::Decision::Wait:
        // The request is held until decision.at; nothing is answered yet.
        return HttpAdmission::waitUntil(decision.at);
    case LoginThrottle::Decision::Refuse:
        RequestCodec::setResponseStatus(response, 429);
        response.setHeader("Retry-After", QByteArray::number(decision.retryAfterSeconds));
        // Answered here with 429 and Retry-After, without reaching service; decision.at goes along
        // to the listener.
        return HttpAdmission::answered(decision.at);
    }
    return HttpAdmission::proceed();
}

void RequestMapper::requestEnded(HttpRequest &request)
{
    // Uses the same test as admit, so the throttle is told of the end only for requests it saw.
    if (_isLoginAttempt(request))
        m_loginThrottle.end(&request);
}

DecodedRequest::Path RequestMapper::_pathOf(const HttpRequest &request) const
{
    return m_paths.value(QString::fromUtf8(request.path()), DecodedRequest::e_noPath);
}

bool RequestMapper::_isLoginAttempt(const HttpRequest &request) const
{
    // The method goes through methodOf, so "post" counts as POST as well.
    return _pathOf(request) == DecodedRequest::e_Login
           && RequestCodec::methodOf(request.method()) == DecodedRequest::e_POST;
}

void RequestMapper::_dispatch(const EndpointContext &context, HttpRequest &request,
                              HttpResponse &response) const
{
    // AccessData and AccessData/UserBased share one endpoint, which tells them apart by the
    // pathIndex in the context.
    switch (context.request.pathIndex) {
    case DecodedRequest::e_LoginInfo:
        LoginInfoEndpoint::service(context, response);
        break;
    case DecodedRequest::e_Login:
        LoginEndpoint::service(context, request, response);
        break;
    case DecodedRequest::e_UserData:
        UserDataEndpoint::service(context, request, response);
        break;
    case DecodedRequest::e_AccessData:
    case DecodedRequest::e_AccessDataUserBased:
        AccessDataEndpoint::service(context, request, response);
        break;
    case DecodedRequest::e_Manage:
        break;  // answers that the service is up: 200, nothing else
    case DecodedRequest::e_Status:
        StatusEndpoint::service(context, response);
        break;
    case DecodedRequest::e_DiffData:
        DiffDataEndpoint::service(context, request, response);
        break;
    case DecodedRequest::e_noPath:
        // service answers e_noPath with 404 before dispatching, so this case does nothing.
        break;
    }
}

int RequestMapper::readRequestData(const HttpRequest &request, qint64 maxBodySize,
                                   QByteArray &body)
{
    // Forwards to RequestCodec.
    return RequestCodec::readRequestData(request, maxBodySize, body);
}

bool RequestMapper::writeResponseData(HttpResponse &response, QByteArray body,
                                      DecodedRequest::ContentKind contentKind,
                                      const QList<DecodedRequest::BodyEncoding> &acceptedEncodings)
{
    return RequestCodec::writeResponseData(response, std::move(body), contentKind,
                                           acceptedEncodings);
}

void RequestMapper::setResponseStatus(HttpResponse &response, int status)
{
    RequestCodec::setResponseStatus(response, status);
}

bool RequestMapper::parseGetParameters(int pathIndex, const HttpRequest &request,
                                       DataGetRequest *getRequest, DataFilter *filter)
{
    return RequestCodec::parseGetParameters(pathIndex, request, getRequest, filter);
}

bool RequestMapper::checkSessionToken(const UserCredentialPair &credentials, const QString &token)
{
    // Inverts isLiveSession: true means the session is not live for this user and token.
    return !EndpointContext::isLiveSession(serverDiffHandler(), credentials.userName, token);
}

int RequestMapper::localAuthAndWrite(const UserCredentialPair &credentials,
                                     const DataSetItemList &items, bool publicBased,
                                     QByteArray *body, const QString &token, bool checkDirtiness)
{
    // Forwards unchanged to the AccessData endpoint's writer.
    return AccessDataEndpoint::writeItems(credentials, items, publicBased, body, token,
                                          checkDirtiness);
}

// Forwards to LoginInfoEndpoint.
ServerInfoParam RequestMapper::buildServerInfo() { return LoginInfoEndpoint::serverInfo(); }
