#include "server/api/RequestMapper.h"

#include "server/api/AccessDataEndpoint.h"
#include "server/AccessPolicy.h"
#include "server/tracking/DataDiffHandler.h"
#include "server/GroupVisibility.h"
#include "http/HttpListenerSettings.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "server/LocalStorageAccessHelper.h"
#include "server/api/LoginEndpoint.h"
#include "server/api/MySystemInfo.h"
#include "server/PrivateUserCredentials.h"
#include "server/ServerHandler.h"
#include "server/SessionTokens.h"
#include "server/api/UserDataEndpoint.h"

#include "common/ConfigHandler.h"
#include "common/Gzip.h"
#include "model/DataFilterParam.h"
#include "model/DataSetXml.h"
#include "model/DiffStatusParam.h"
#include "model/StatusCodes.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QStringDecoder>

#include <utility>

// The lines every request writes while being decoded (path, kinds, user
// name). Off unless asked for with QT_LOGGING_RULES="pylo.server.request.debug=true":
// written for every request they cost most of a light request's time.
Q_LOGGING_CATEGORY(lcRequest, "pylo.server.request", QtInfoMsg)

namespace {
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

const char *const kContentTypes[] = {
    "application/json",
    "application/x-www-form-urlencoded",
    "multipart/form-data",
    "application/octet-stream",
    "application/xml",
};

QByteArray upToNul(const QByteArray &bytes)
{
    const int nul = bytes.indexOf('\0');
    return nul < 0 ? bytes : bytes.left(nul);
}

// Clients send UTF-8; bytes that are no valid UTF-8 are read one
// character per byte.
QString utf8OrLatin1(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    return decoder.hasError() ? QString::fromLatin1(bytes) : text;
}

qint64 listenerMaxMultiPartSize()
{
    const auto settings = ConfigHandler::instance()->openSettings(ConfigHandlerKey::Listener);
    return HttpListenerSettings::fromSettings(*settings).maxMultiPartSize;
}

ServerInfoParam makeServerInfo()
{
    ConfigHandler *config = ConfigHandler::instance();
    ServerInfoParam info;
    const bool enableAdCert = config->value(ConfigHandlerKey::EnableAdCert, QStringLiteral("False"))
                              == QLatin1String("True");
    QString roleMap = config->value(ConfigHandlerKey::RoleMap);
    if (roleMap.isEmpty()) {
        roleMap = defaultAccessPolicy();
        config->setValue(ConfigHandlerKey::RoleMap, roleMap);
    }
    info.setValue(ServerInfoParam::e_ServerInfo,
                  __RequestMapper::MySystemInfo::instance().toString(true));
    info.setValue(ServerInfoParam::e_EnableAdCert,
                  enableAdCert ? QStringLiteral("True") : QStringLiteral("False"));
    if (enableAdCert) {
        info.setValue(ServerInfoParam::e_AdServerPort,
                      config->value(ConfigHandlerKey::AdServerPort, QStringLiteral("389")));
        info.setValue(ServerInfoParam::e_AdServerUrl, config->value(ConfigHandlerKey::AdServerUrl));
        info.setValue(ServerInfoParam::e_AdServerQueryBase,
                      config->value(ConfigHandlerKey::AdServerQueryBase));
        info.setValue(ServerInfoParam::e_EnableAdAutoLogin,
                      config->value(ConfigHandlerKey::EnableAdAutoLogin, QStringLiteral("False")));
    }
    info.setValue(ServerInfoParam::e_RoleMap, roleMap);
    return info;
}
}

RequestMapper::RequestMapper(QObject *parent)
    : HttpRequestHandler(parent), m_maxBodySize(listenerMaxMultiPartSize())
{
    qDebug() << "RequestMapper: created";
    for (int index = 0; index < int(std::size(kPaths)); ++index)
        m_paths.insert(QString::fromLatin1(kPaths[index]), index);
    // Opens the storage and makes the helpers' shared state before the
    // first request thread needs it.
    { LocalStorageAccessHelper helper; }
    __RequestMapper::MySystemInfo::instance();
}

RequestMapper::~RequestMapper() { qDebug() << "RequestMapper: deleted"; }

int RequestMapper::methodOf(const QByteArray &method)
{
    const QByteArray upper = method.toUpper();
    if (upper == "PUT")
        return e_PUT;
    if (upper == "POST")
        return e_POST;
    if (upper == "DELETE")
        return e_DELETE;
    return e_GET;
}

int RequestMapper::contentKindOf(const QByteArray &contentType)
{
    for (int kind = 0; kind < int(std::size(kContentTypes)); ++kind) {
        if (contentType.contains(kContentTypes[kind]))
            return kind;
    }
    return e_unknownContent;
}

int RequestMapper::bodyEncodingOf(const QByteArray &encoding)
{
    const QByteArray trimmed = encoding.trimmed();
    if (trimmed.contains("gzip"))
        return e_gzip;
    if (trimmed.contains("deflat"))
        return e_deflate;
    return e_noEncoding;
}

QList<int> RequestMapper::acceptedEncodingsOf(const QByteArray &acceptEncoding)
{
    QList<int> accepted;
    for (const QByteArray &piece : acceptEncoding.split(',')) {
        const int encoding = bodyEncodingOf(piece);
        if (encoding != e_noEncoding)
            accepted.append(encoding);
    }
    return accepted;
}

UserCredentialPair RequestMapper::credentialsOf(const QByteArray &authorization)
{
    UserCredentialPair credentials;
    if (!authorization.startsWith("Basic "))
        return credentials;
    const QString text = utf8OrLatin1(upToNul(QByteArray::fromBase64(authorization.mid(6))));
    const int colon = text.indexOf(QLatin1Char(':'));
    credentials.userName = colon < 0 ? text : text.left(colon);
    credentials.credential = colon < 0 ? QString() : text.mid(colon + 1);
    return credentials;
}

RequestMapper::Decoded RequestMapper::decode(const HttpRequest &request) const
{
    Decoded decoded;
    decoded.path = QString::fromUtf8(request.path());
    decoded.method = methodOf(request.method());
    decoded.contentKind = contentKindOf(request.header("content-type"));
    decoded.contentEncoding = bodyEncodingOf(request.header("content-encoding"));
    decoded.acceptedEncodings = acceptedEncodingsOf(request.header("accept-encoding"));
    decoded.credentials = credentialsOf(request.header("authorization"));
    decoded.token = QString::fromLatin1(upToNul(request.header("token")));
    decoded.pathIndex = m_paths.value(decoded.path, -1);
    qCDebug(lcRequest).noquote() << "RequestMapper: path=" + decoded.path;
    qCDebug(lcRequest) << "RequestMapper: type=" << decoded.contentKind;
    qCDebug(lcRequest) << "RequestMapper: method=" << decoded.method;
    qCDebug(lcRequest) << "RequestMapper: user name" << decoded.credentials.userName;
    qCDebug(lcRequest) << "RequestMapper: content-encoding" << decoded.contentEncoding;
    qCDebug(lcRequest) << "RequestMapper: accept-encoding" << decoded.acceptedEncodings;
    return decoded;
}

void RequestMapper::service(HttpRequest &request, HttpResponse &response)
{
    const Decoded decoded = decode(request);
    // Every path but Login needs Basic credentials, unknown paths included,
    // so that the path table is not open to anonymous probing.
    if (decoded.pathIndex != e_Login
        && (decoded.credentials.userName.isEmpty() || decoded.credentials.credential.isEmpty())) {
        setResponseStatus(response, 401);
        return;
    }
    if (decoded.pathIndex < 0) {
        qDebug().noquote() << "RequestMapper::service RESTful API" << decoded.path << "not support";
        setResponseStatus(response, 404);
        return;
    }
    _dispatch(decoded, request, response);
}

void RequestMapper::_dispatch(const Decoded &decoded, HttpRequest &request,
                              HttpResponse &response) const
{
    switch (decoded.pathIndex) {
    case e_LoginInfo:
        _serviceLoginInfo(decoded, response);
        break;
    case e_Login:
        LoginEndpoint::service(decoded, request, response);
        break;
    case e_UserData:
        UserDataEndpoint::service(decoded, request, response, m_maxBodySize);
        break;
    case e_AccessData:
    case e_AccessDataUserBased:
        AccessDataEndpoint::service(decoded, request, response, m_maxBodySize);
        break;
    case e_Manage:
        break;  // answers that the service is up: 200, nothing else
    case e_Status:
        _serviceStatus(decoded, response);
        break;
    case e_DiffData:
        _serviceDiffData(decoded, request, response);
        break;
    }
}

void RequestMapper::_serviceLoginInfo(const Decoded &decoded, HttpResponse &response) const
{
    if (decoded.method != e_GET) {
        setResponseStatus(response, 501);
        return;
    }
    ServerInfoParam info = buildServerInfo();
    writeResponseData(response, info.toString(true).toUtf8(), e_octetStream,
                      decoded.acceptedEncodings);
}

void RequestMapper::_serviceStatus(const Decoded &decoded, HttpResponse &response) const
{
    if (decoded.method != e_GET)
        setResponseStatus(response, 501);
}

void RequestMapper::_serviceDiffData(const Decoded &decoded, const HttpRequest &request,
                                     HttpResponse &response) const
{
    switch (decoded.method) {
    case e_GET:
        _serviceDiffDataGet(decoded, response);
        break;
    case e_POST:
        _serviceDiffDataAction(decoded, request.parameter("Action"), response);
        break;
    default:
        setResponseStatus(response, 501);
        break;
    }
}

void RequestMapper::_serviceDiffDataGet(const Decoded &decoded, HttpResponse &response) const
{
    if (checkSessionToken(decoded.credentials, decoded.token)) {
        setResponseStatus(response, 401);
        return;
    }
    GroupVisibility visibility;
    DataObjList sharedData;
    const int status = readerVisibility(decoded.credentials.userName, visibility, sharedData);
    if (status != StorageStatus::Success) {
        // A session whose user is gone is no session.
        setResponseStatus(response, status == StorageStatus::NotFound ? 401
                                                                      : errorCodeToStatus(status));
        return;
    }
    DataDiffHandler *diffHandler = serverDiffHandler();
    QByteArray xml;
    // Changes the reader may not see are taken out with the others, unsent.
    const auto toXml = [&](const DataSetItemList &changes) {
        return dataObjListToDataObjXML(visibility.visibleChanges(changes, sharedData), nullptr,
                                       xml)
               == 0;
    };
    const bool written = diffHandler
        ? diffHandler->fetchDiffData(decoded.credentials.userName, decoded.token, toXml)
        : toXml(DataSetItemList());
    if (!written) {
        qDebug() << "RequestMapper::service Quenta_v1_DataStorage_DiffData dataObjListToDataObjXML error";
        setResponseStatus(response, 500);
        return;
    }
    writeResponseData(response, xml, e_xml, decoded.acceptedEncodings);
}

void RequestMapper::_serviceDiffDataAction(const Decoded &decoded, const QByteArray &action,
                                           HttpResponse &response) const
{
    const QString &user = decoded.credentials.userName;
    DataDiffHandler *diffHandler = serverDiffHandler();
    if (action == "Reset") {
        if (checkSessionToken(decoded.credentials, decoded.token) || !diffHandler) {
            setResponseStatus(response, 401);
            return;
        }
        diffHandler->resetDiffData(user, decoded.token, -1);
        return;
    }
    DiffStatusParam status;
    if (action == "GetCountAndKeep") {
        const int count = diffHandler ? diffHandler->getDiffDataCount(user, decoded.token) : -1;
        if (count < 0) {
            setResponseStatus(response, 401);
            return;
        }
        status.setValue(DiffStatusParam::e_Count, QString::number(count));
    } else if (action == "GetStatusAndKeep") {
        bool dirty = false;
        int count = 0;
        if (!diffHandler || diffHandler->getDirtyState(user, decoded.token, dirty, count) != 0) {
            setResponseStatus(response, 401);
            return;
        }
        status.setValue(DiffStatusParam::e_Dirty,
                        dirty ? QStringLiteral("True") : QStringLiteral("False"));
        status.setValue(DiffStatusParam::e_Count, QString::number(count));
    } else {
        setResponseStatus(response, 501);
        return;
    }
    writeResponseData(response, status.toString(false).toUtf8(), e_octetStream,
                      decoded.acceptedEncodings);
}

int RequestMapper::readRequestData(const HttpRequest &request, qint64 maxBodySize,
                                   QByteArray &body)
{
    body = request.body();
    if (!request.header("content-encoding").trimmed().contains("gzip"))
        return StorageStatus::Success;
    QByteArray unpacked;
    bool tooLarge = false;
    if (gzipDecompress(body, unpacked, maxBodySize, &tooLarge)) {
        qDebug() << "readRequestData gzipDecompress success" << body.size() << unpacked.size();
        body = unpacked;
        return StorageStatus::Success;
    }
    // Judged by what was unpacked, never by the size the trailer states.
    if (tooLarge) {
        qDebug() << "readRequestData gzipDecompress body too large";
        body.clear();
        return StorageStatus::TooLarge;
    }
    qDebug() << "readRequestData gzipDecompress failed";
    return StorageStatus::Success;
}

bool RequestMapper::writeResponseData(HttpResponse &response, QByteArray body,
                                      int contentKind, const QList<int> &acceptedEncodings)
{
    if (acceptedEncodings.contains(e_gzip)) {
        QByteArray packed;
        if (!gzipCompress(body, packed)) {
            qDebug() << "readRequestData gzipCompress failed";
            setResponseStatus(response, 500);
            return false;
        }
        qDebug() << "readRequestData gzipCompress success" << body.size() << packed.size();
        body = std::move(packed);
        response.setHeader("content-encoding", "gzip");
    }
    const bool known = contentKind >= 0 && contentKind < int(std::size(kContentTypes));
    response.setHeader("content-type", known ? QByteArray(kContentTypes[contentKind]) : QByteArray());
    response.write(std::move(body));
    return true;
}

void RequestMapper::setResponseStatus(HttpResponse &response, int status)
{
    response.setStatus(status);
}

bool RequestMapper::parseGetParameters(int pathIndex, const HttpRequest &request,
                                       DataGetRequest *getRequest, DataFilter *filter)
{
    if (methodOf(request.method()) != e_GET || request.parameters().isEmpty())
        return false;
    qDebug() << "parseGetParameters" << pathIndex;
    if (pathIndex != e_UserData && pathIndex != e_AccessData && pathIndex != e_AccessDataUserBased)
        return false;
    const QByteArray optTag = request.parameter("OptTag");
    const QByteArray attribute = request.parameter("Attribute");
    const QByteArray protocol = QByteArray::fromBase64(request.parameter("Protocol"));
    const QByteArray filterData = QByteArray::fromBase64(request.parameter("FilterData"));
    if (optTag.isEmpty() || protocol.isEmpty())
        return false;
    qDebug() << "opt_tag" << optTag << "attribute" << attribute << "protocol" << protocol;
    if (getRequest) {
        static const QList<QByteArray> opts = {"R", "RALL", "RU", "RUALL"};
        getRequest->opt = int(opts.indexOf(optTag));
        getRequest->argument = utf8OrLatin1(upToNul(attribute));
    }
    if (!filterData.isEmpty()) {
        const DataFilterParam param(QString::fromUtf8(filterData));
        qDebug() << "parseGetParameters filter_data" << param.value(DataFilterParam::e_Opt)
                 << param.value(DataFilterParam::e_Mode) << param.value(DataFilterParam::e_Arguments);
        if (filter)
            *filter = DataFilter::fromParam(param);
    }
    return true;
}

bool RequestMapper::checkSessionToken(const UserCredentialPair &credentials, const QString &token)
{
    if (token == systemToken())
        return false;
    DataDiffHandler *diffHandler = serverDiffHandler();
    return !diffHandler || diffHandler->getDiffDataCount(credentials.userName, token) == -1;
}

int RequestMapper::readerVisibility(const QString &userName, GroupVisibility &visibility,
                                    DataObjList &sharedData)
{
    LocalStorageAccessHelper helper;
    pDataObj user;
    const int status = helper.readUserAsPrivateUser(userName, &user);
    if (status != StorageStatus::Success)
        return status;
    const UserData *reader = UserData::castDataObj(user);
    if (!reader)
        return StorageStatus::Failed;
    visibility = GroupVisibility::ofReader(*reader);
    if (!visibility.hidesAny())
        return StorageStatus::Success;
    return helper.AuthAndRead(PrivateUserCredentials(), DataGetRequest {DataGet::RALL, QString()},
                              true, &sharedData, nullptr, systemToken(), true);
}

int RequestMapper::localAuthAndWrite(const UserCredentialPair &credentials,
                                     const DataSetItemList &items, bool publicBased,
                                     QByteArray *body, const QString &token, bool checkDirtiness)
{
    LocalStorageAccessHelper helper;
    if (checkDirtiness) {
        StorageAccessHelper::SessionCustomData hints;
        hints.setCheckDirtness();
        helper.customData = hints.toString();
    }
    QList<int> results;
    const int status = helper.AuthAndWrite(credentials, items, publicBased, &results, token, true);
    if (status != StorageStatus::Success)
        return status;
    QByteArray xml;
    if (dataObjListToDataObjXML(items, &results, xml) != 0) {
        qDebug() << "localAuthAndWrite dataObjListToDataObjXML error";
        return StorageStatus::Failed;
    }
    if (body)
        *body = xml;
    return StorageStatus::Success;
}

ServerInfoParam RequestMapper::buildServerInfo()
{
    // A function-local static is made exactly once, also when the first
    // requests arrive on several threads at the same time.
    static const ServerInfoParam info = makeServerInfo();
    return info;
}
