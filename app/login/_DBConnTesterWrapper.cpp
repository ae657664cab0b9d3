#include "app/login/_DBConnTesterWrapper.h"

#include "common/CallbackPair.h"
#include "model/StatusCodes.h"
#include "restclient/ManageHandler.h"

_DBConnTesterWrapper::_DBConnTesterWrapper()
    : m_manage(std::make_unique<ManageHandler>())
{
    m_manage->setResultCallback({&memberCallback<&_DBConnTesterWrapper::onManageReply>, this});
}

_DBConnTesterWrapper::~_DBConnTesterWrapper() = default;

void _DBConnTesterWrapper::setHost(const QString &host, int port)
{
    m_host = host;
    m_port = port;
    m_manage->setHost(host);
}

// The request goes to the service port every DataStorage request uses, so
// the port given here only has to be set. One test at a time: a start while
// one is under way is answered busy at once, and the test under way answers
// the caller that asked last.
void _DBConnTesterWrapper::start(const LoginCallback &callback)
{
    if (m_host.isEmpty() || m_port == 0)
        return;
    m_callback = callback;
    if (m_inFlight) {
        LoginResult busy;
        busy.status = StorageStatus::Busy;
        callback(busy);
        return;
    }
    m_inFlight = true;
    m_manage->requestManage();
}

void _DBConnTesterWrapper::stop()
{
    m_callback = {};
}

void _DBConnTesterWrapper::reset()
{
    m_status = kNoResult;
}

void _DBConnTesterWrapper::onManageReply(int status)
{
    m_inFlight = false;
    if (!m_callback)
        return;
    m_status = status < 0 ? status : 0;
    LoginResult result;
    result.status = m_status;
    result.failure = m_manage->lastFailure();
    m_callback(result);
}
