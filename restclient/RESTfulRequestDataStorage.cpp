// The DataStorage command builders of RESTfulRequest.

#include "restclient/DataStorageCommand.h"
#include "restclient/RESTfulReqHandler.h"
#include "restclient/RESTfulRequest.h"

#include <QDebug>

namespace {

// One row of the DataStorage command table: the command code, the HTTP method, the access kind the
// tracker sees, the content kind, and the path below the service address. It lives in this file's
// anonymous namespace and is separate from the private Command of RESTfulRequest.
struct Command
{
    int code;
    quint8 method;
    quint8 accessKind;
    int contentKind;
    const char *path;
};

// In this table, GETs carry access kind 0 and POSTs carry 1, except Login, which is a POST with 0.
// Manage, UserData, AccessData and AccessData/UserBased use one code for both GET and POST, told
// apart only by method. The four DiffData rows share one path.
const Command kLoginInfo{DataStorageCommand::GetLoginInfo, RESTfulOpt::MethodGet, 0,
                         RESTfulOpt::ContentForm, "LoginInfo"};
const Command kLogin{DataStorageCommand::PostLogin, RESTfulOpt::MethodPost, 0,
                     RESTfulOpt::ContentOctetStream, "Login"};
const Command kGetManage{DataStorageCommand::Manage, RESTfulOpt::MethodGet, 0,
                         RESTfulOpt::ContentXml, "Manage"};
const Command kPostManage{DataStorageCommand::Manage, RESTfulOpt::MethodPost, 1,
                          RESTfulOpt::ContentOctetStream, "Manage"};
const Command kGetUserData{DataStorageCommand::UserData, RESTfulOpt::MethodGet, 0,
                           RESTfulOpt::ContentForm, "UserData"};
const Command kPostUserData{DataStorageCommand::UserData, RESTfulOpt::MethodPost, 1,
                            RESTfulOpt::ContentOctetStream, "UserData"};
const Command kGetAccessData{DataStorageCommand::AccessData, RESTfulOpt::MethodGet, 0,
                             RESTfulOpt::ContentForm, "AccessData"};
const Command kPostAccessData{DataStorageCommand::AccessData, RESTfulOpt::MethodPost, 1,
                              RESTfulOpt::ContentOctetStream, "AccessData"};
const Command kGetUserBased{DataStorageCommand::UserBasedAccessData, RESTfulOpt::MethodGet, 0,
                            RESTfulOpt::ContentForm, "AccessData/UserBased"};
const Command kPostUserBased{DataStorageCommand::UserBasedAccessData, RESTfulOpt::MethodPost, 1,
                             RESTfulOpt::ContentOctetStream, "AccessData/UserBased"};
const Command kDiffReset{DataStorageCommand::DiffDataReset, RESTfulOpt::MethodPost, 1,
                         RESTfulOpt::ContentForm, "DiffData"};
const Command kGetDiff{DataStorageCommand::GetDiffData, RESTfulOpt::MethodGet, 0,
                       RESTfulOpt::ContentXml, "DiffData"};
const Command kDiffCount{DataStorageCommand::DiffDataGetCountAndKeep, RESTfulOpt::MethodPost, 1,
                         RESTfulOpt::ContentForm, "DiffData"};
const Command kDiffStatus{DataStorageCommand::DiffDataGetStatusAndKeep, RESTfulOpt::MethodPost,
                          1, RESTfulOpt::ContentForm, "DiffData"};

// Shared by every builder in this file. resetContent runs first because it empties the content and
// selects the command; the body is set only after it, so the reset does not wipe it.
int send(RESTfulRequest &request, const Command &command, const QByteArray &body,
         int encodingId = RESTfulData::EncodingNone, const QByteArray &query = QByteArray())
{
    request.resetContent(command.code);
    request.method = command.method;
    request.accessKind = command.accessKind;
    request.contentKind = command.contentKind;
    // An encoding the command does not allow is not assigned here, so request.encoding keeps
    // whatever value it already had.
    if (RESTfulData::isEncodingAllowed(command.code, encodingId))
        request.encoding = encodingId;
    request.content.body = body;
    // An empty URL means no valid address could be built from the host. The request then fails
    // with -1 before the handler is looked at, so nothing is sent.
    request.url = DataStorageCommand::url(request.host, QString::fromLatin1(command.path), query);
    if (request.url.isEmpty()) {
        qDebug() << "RESTfulRequest: no valid DataStorage address for host" << request.host
                 << "opt:" << command.code;
        return -1;
    }
    if (!request.handler)
        return -1;
    // The handler gets this request together with its tracker. Any non-zero result from
    // sendSingleRequest is reported as -1.
    return request.handler->sendSingleRequest(request, request.tracker) == 0 ? 0 : -1;
}

// For example, actionBody("Reset") gives "Action=Reset", which is posted as form content.
QByteArray actionBody(const char *action)
{
    return QByteArray("Action=") + action;
}

}

int RESTfulRequest::getLoginInfo()
{
    return send(*this, kLoginInfo, QByteArray());
}

int RESTfulRequest::postLogin(const QStringList &loginArguments)
{
    // For example, {"a=1", "b=2"} becomes "a=1&b=2". An empty list, or one holding a single empty
    // string, joins to nothing and is replaced by "Empty", so the login POST never has an empty
    // body.
    QByteArray body = loginArguments.join(QLatin1Char('&')).toUtf8();
    if (body.isEmpty())
        body = "Empty";
    return send(*this, kLogin, body);
}

int RESTfulRequest::getManage(int encodingId)
{
    return send(*this, kGetManage, QByteArray(), encodingId);
}

int RESTfulRequest::postManage(const QByteArray &body, int encodingId)
{
    return send(*this, kPostManage, body, encodingId);
}

int RESTfulRequest::getUserData(int encodingId, const QByteArray &query)
{
    // The GET builders send no body. The query only reaches the URL, through
    // DataStorageCommand::url.
    return send(*this, kGetUserData, QByteArray(), encodingId, query);
}

int RESTfulRequest::postUserData(const QByteArray &body, int encodingId)
{
    return send(*this, kPostUserData, body, encodingId);
}

int RESTfulRequest::getAccessData(int encodingId, const QByteArray &query)
{
    return send(*this, kGetAccessData, QByteArray(), encodingId, query);
}

int RESTfulRequest::postAccessData(const QByteArray &body, int encodingId)
{
    return send(*this, kPostAccessData, body, encodingId);
}

int RESTfulRequest::getUserBasedAccessData(int encodingId, const QByteArray &query)
{
    return send(*this, kGetUserBased, QByteArray(), encodingId, query);
}

int RESTfulRequest::postUserBasedAccessData(const QByteArray &body, int encodingId)
{
    return send(*this, kPostUserBased, body, encodingId);
}

int RESTfulRequest::postDiffDataReset()
{
    // The three DiffData POSTs differ only in their command code and the Action value in the form
    // body.
    return send(*this, kDiffReset, actionBody("Reset"));
}

int RESTfulRequest::getDiffData(int encodingId)
{
    return send(*this, kGetDiff, QByteArray(), encodingId);
}

int RESTfulRequest::postDiffDataGetCountAndKeep()
{
    return send(*this, kDiffCount, actionBody("GetCountAndKeep"));
}

int RESTfulRequest::postDiffDataGetStatusAndKeep()
{
    return send(*this, kDiffStatus, actionBody("GetStatusAndKeep"));
}
