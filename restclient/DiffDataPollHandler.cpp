/*
 * Drives the change-buffer session through one InternalRequestHelper and one timer. Each public
 * request passes a lambda to m_core->send(), which runs it on the helper's request. Replies return
 * through onReply, which may start polling and then reports a result kind to the caller's
 * callback. Timer ticks run poll(), and fetched changes are kept in the helper until takeData().
 */
#include "restclient/DiffDataPollHandler.h"

#include "common/TimerCallback.h"
#include "restclient/DataStorageCommand.h"
#include "restclient/InternalRequestHelper.h"

DiffDataPollHandler *DiffDataPollHandler::instance()
{
    // Created on first use and never deleted.
    static DiffDataPollHandler *handler = new DiffDataPollHandler;
    return handler;
}

DiffDataPollHandler::DiffDataPollHandler(const QString &host)
    : m_core(new InternalRequestHelper)
    , m_timer(new TimerCallback)
{
    // Both the helper and the timer reach this object through static functions with this as their
    // context.
    m_core->resultCallback = {&DiffDataPollHandler::onReply, this};
    m_timer->callback = &DiffDataPollHandler::onTimer;
    m_timer->data = this;
    setHost(host);
}

DiffDataPollHandler::~DiffDataPollHandler()
{
    // The timer is stopped before anything is deleted, so onTimer cannot run on a handler being
    // destroyed.
    m_timer->timer.stop();
    delete m_timer;
    delete m_core;
}

void DiffDataPollHandler::setHost(const QString &host)
{
    m_core->setHost(host);
}

void DiffDataPollHandler::setAuthentication(const QString &userName, const QString &credential)
{
    m_core->request.setAuthentication(userName, credential);
}

void DiffDataPollHandler::setToken(const QString &token)
{
    m_core->request.setToken(token);
}

bool DiffDataPollHandler::setEncoding(const QString &name)
{
    // The id is stored even when the name is unknown. An empty or unknown name gives 0 and the
    // result false.
    m_core->encodingId = RESTfulData::encodingIdFromName(name);
    return !name.isEmpty() && m_core->encodingId != 0;
}

void DiffDataPollHandler::resetDiffData()
{
    m_core->send([](RESTfulRequest &request) { return request.postDiffDataReset(); });
}

void DiffDataPollHandler::getDiffData()
{
    // The encoding is captured when the request is made, so a later setEncoding() does not change
    // it.
    const int encodingId = m_core->encodingId;
    m_core->send([encodingId](RESTfulRequest &request) { return request.getDiffData(encodingId); });
}

void DiffDataPollHandler::startPolling()
{
    if (m_interval <= 0)
        return;
    _startTimer();
    poll();
}

void DiffDataPollHandler::stopPolling()
{
    m_timer->timer.stop();
}

bool DiffDataPollHandler::isPolling() const
{
    return m_timer->timer.isActive();
}

void DiffDataPollHandler::poll()
{
    if (m_mode == 1)
        m_core->send([](RESTfulRequest &request) { return request.postDiffDataGetStatusAndKeep(); });
    else
        m_core->send([](RESTfulRequest &request) { return request.postDiffDataGetCountAndKeep(); });
}

bool DiffDataPollHandler::hasData() const
{
    return !m_core->receivedData.isEmpty();
}

DataSetItemList DiffDataPollHandler::takeData()
{
    DataSetItemList data;
    // Swapping leaves the helper's store empty, so hasData() is false until new changes arrive.
    data.swap(m_core->receivedData);
    return data;
}

int DiffDataPollHandler::count() const
{
    return m_core->count;
}

bool DiffDataPollHandler::isDirty() const
{
    return m_core->dirty;
}

void DiffDataPollHandler::_startTimer()
{
    m_timer->count = -1;
    m_timer->timer.start(m_interval);
}

void DiffDataPollHandler::onTimer(void *self)
{
    static_cast<DiffDataPollHandler *>(self)->poll();
}

void DiffDataPollHandler::onReply(void *self, int commandCode, int, int, int error,
                                  const QByteArray *)
{
    auto *handler = static_cast<DiffDataPollHandler *>(self);
    int kind = -1;
    switch (commandCode) {
    case DataStorageCommand::DiffDataReset:
        // A failed reset still reports ResetDone, with its error, but does not start polling.
        if (error == 0 && handler->m_interval > 0) {
            handler->_startTimer();
            handler->poll();
        }
        kind = ResetDone;
        break;
    case DataStorageCommand::GetDiffData:
        kind = DataFetched;
        break;
    case DataStorageCommand::DiffDataGetCountAndKeep:
        // A poll reply that arrives after stopPolling() is dropped without a callback.
        if (handler->isPolling())
            kind = CountPolled;
        break;
    case DataStorageCommand::DiffDataGetStatusAndKeep:
        if (handler->isPolling())
            kind = StatusPolled;
        break;
    default:
        break;
    }
    // Unknown command codes leave kind at -1 and report nothing.
    if (kind >= 0 && handler->m_callback)
        handler->m_callback.fn(handler->m_callback.context, handler, kind, error);
}
