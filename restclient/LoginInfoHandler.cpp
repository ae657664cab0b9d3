/*
 * Fetches the service's login information through its own InternalRequestHelper and keeps the
 * parsed answer twice: per handler in m_info, and in a process-wide copy read by cachedLoginInfo.
 * requestLoginInfo sends the request. onReply parses a body that arrived without error using _read
 * and reports the resulting code to the handler's callback.
 */
#include "restclient/LoginInfoHandler.h"

#include "model/ServerInfoParam.h"
#include "model/StatusCodes.h"
#include "restclient/DataStorageCommand.h"
#include "restclient/InternalRequestHelper.h"

#include <QDebug>

namespace {
ServerLoginInfo *&processCopy()
{
    // Shared by every handler; it is allocated on the first successful read and never freed.
    static ServerLoginInfo *info = nullptr;
    return info;
}
}

LoginInfoHandler::LoginInfoHandler()
    : m_core(new InternalRequestHelper)
{
    m_core->resultCallback = {&LoginInfoHandler::onReply, this};
}

LoginInfoHandler::~LoginInfoHandler()
{
    delete m_core;
}

void LoginInfoHandler::setHost(const QString &host)
{
    m_core->setHost(host);
}

void LoginInfoHandler::requestLoginInfo()
{
    m_core->send([](RESTfulRequest &request) { return request.getLoginInfo(); });
}

bool LoginInfoHandler::loginInfo(ServerLoginInfo *out) const
{
    if (!out || !m_info)
        return false;
    *out = *m_info;
    return true;
}

bool LoginInfoHandler::cachedLoginInfo(ServerLoginInfo *out)
{
    if (!out || !processCopy())
        return false;
    *out = *processCopy();
    return true;
}

void LoginInfoHandler::onReply(void *self, int commandCode, int, int, int error,
                               const QByteArray *body)
{
    auto *handler = static_cast<LoginInfoHandler *>(self);
    // Replies to other commands are ignored.
    if (commandCode != DataStorageCommand::GetLoginInfo)
        return;
    if (error == 0 && body)
        error = handler->_read(*body);
    if (handler->m_callback)
        handler->m_callback.fn(handler->m_callback.context, error);
}

int LoginInfoHandler::_read(const QByteArray &body)
{
    const int end = int(body.indexOf('\0'));
    // The text up to the first zero byte is read as Latin-1.
    const ServerInfoParam param(QString::fromLatin1(end < 0 ? body : body.left(end)));
    // Every answer of the service names its system information.
    if (!param.contains("ServerInfo")) {
        qDebug() << "LoginInfoHandler::onReply unreadable answer";
        return StorageStatus::Failed;
    }
    // m_info is created on the first good answer; clearLoginInfo drops it.
    if (!m_info)
        m_info = std::make_unique<ServerLoginInfo>();
    m_info->serverInfo = param.value(ServerInfoParam::e_ServerInfo);
    // This is true only for exactly "True".
    m_info->enableAdCert = param.value(ServerInfoParam::e_EnableAdCert) == QLatin1String("True");
    m_info->roleMap = param.value(ServerInfoParam::e_RoleMap);
    // Without directory logins the directory fields keep the earlier answer's values.
    if (m_info->enableAdCert) {
        m_info->adServerPort = param.value(ServerInfoParam::e_AdServerPort).toInt();
        m_info->adServerUrl = param.value(ServerInfoParam::e_AdServerUrl);
        m_info->adServerQueryBase = param.value(ServerInfoParam::e_AdServerQueryBase);
        m_info->enableAdAutoLogin =
            param.value(ServerInfoParam::e_EnableAdAutoLogin) == QLatin1String("True");
        const QString guids = param.value(ServerInfoParam::e_AdGroupGUIDs);
        if (!guids.isEmpty())
            m_info->adGroupGuids = guids.split(QLatin1Char(','));
    }
    // The process-wide copy is updated only after a successful parse.
    if (!processCopy())
        processCopy() = new ServerLoginInfo;
    *processCopy() = *m_info;
    return StorageStatus::Success;
}
