/*
 * Sends GET Manage through its own InternalRequestHelper and passes only the Manage reply's error
 * code to the callback. lastFailure exposes the transport failure the helper recorded for the last
 * answered request.
 */
#include "restclient/ManageHandler.h"

#include "restclient/DataStorageCommand.h"
#include "restclient/InternalRequestHelper.h"

ManageHandler::ManageHandler()
    : m_core(new InternalRequestHelper)
{
    m_core->resultCallback = {&ManageHandler::onReply, this};
}

ManageHandler::~ManageHandler()
{
    delete m_core;
}

void ManageHandler::setHost(const QString &host)
{
    m_core->setHost(host);
}

void ManageHandler::requestManage()
{
    m_core->send([](RESTfulRequest &request) { return request.getManage(0); });
}

TransportFailure ManageHandler::lastFailure() const
{
    return m_core->failure;
}

void ManageHandler::onReply(void *self, int commandCode, int, int, int error, const QByteArray *)
{
    auto *handler = static_cast<ManageHandler *>(self);
    // Other command codes are ignored, and the body is not used.
    if (commandCode == DataStorageCommand::Manage && handler->m_callback)
        handler->m_callback.fn(handler->m_callback.context, error);
}
