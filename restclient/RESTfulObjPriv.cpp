/*
 * Wraps one transfer. The object copies the request's addressing and its three callbacks and
 * receives the transfer's signals through queued connections. It forwards each signal first as an
 * observer event and then to the matching callback, and deletes itself later once finished. cancel
 * marks a running request so that a non-200 finish reports 499. abort also clears the callbacks,
 * so nothing reaches the caller. The transfer object is owned and deleted together with this
 * object.
 */
#include "restclient/RESTfulObjPriv.h"

#include "restclient/CurlReqManager.h"
#include "restclient/CurlWrap.h"
#include "restclient/RESTfulRequest.h"

#include <QDebug>

RESTfulObjPriv *getAutoDeleteObj(const RESTfulRequest &request, CurlReqManager *manager,
                                 CurlWrap *reply)
{
    // A null manager or transfer gives null, and the transfer then stays with the caller.
    if (!manager || !reply)
        return nullptr;
    return new RESTfulObjPriv(request, manager, reply);
}

RESTfulObjPriv::RESTfulObjPriv(const RESTfulRequest &request, CurlReqManager *manager,
                               CurlWrap *reply)
    : RESTfulParam(request)
    , m_manager(manager)
    , m_reply(reply)
    , m_uploadProgress(request.uploadProgress)
    , m_finishedCallback(request.finished)
    , m_receivedData(request.receivedData)
{
    // Because the connections are queued, the slots run from the event loop, never inside the
    // transport's emit.
    connect(reply, &CurlWrap::finished, this, &RESTfulObjPriv::slot_httpFinished,
            Qt::QueuedConnection);
    connect(reply, &CurlWrap::uploadProgress, this, &RESTfulObjPriv::slot_uploadProgress,
            Qt::QueuedConnection);
    connect(reply, &CurlWrap::incommingData, this, &RESTfulObjPriv::slot_incommingData,
            Qt::QueuedConnection);
}

RESTfulObjPriv::~RESTfulObjPriv()
{
    // Disconnects first, so nothing the transfer emits while it is being deleted reaches this
    // half-destroyed object.
    disconnect(m_reply, nullptr, this, nullptr);
    delete m_reply;
}

void RESTfulObjPriv::restartTimeout()
{
    qDebug() << "RESTfulObjPriv::restartTimeout";
    // Only a running, unfinished request restarts its timer. Cancelled or aborted ones are left to
    // end.
    if (m_state == StateRunning && !m_finished)
        m_manager->restartTimeout(m_reply);
}

void RESTfulObjPriv::cancel()
{
    qDebug() << "RESTfulObjPriv::cancel";
    if (m_state == StateRunning)
        m_state = StateCancelled;
    // The transport ignores an abort for a transfer that has already ended.
    m_manager->abort(m_reply);
}

void RESTfulObjPriv::abort()
{
    qDebug() << "RESTfulObjPriv::abort";
    // A second abort does nothing. The state is set before cancel, so cancel leaves it Aborted
    // rather than Cancelled.
    if (m_state == StateAborted)
        return;
    m_state = StateAborted;
    m_uploadProgress.clear();
    m_finishedCallback.clear();
    m_receivedData.clear();
    cancel();
}

RESTfulEvent RESTfulObjPriv::_event(int kind) const
{
    RESTfulEvent event;
    event.kind = kind;
    // Copies only the RESTfulParam part, which the observer may keep.
    event.request = *this;
    return event;
}

void RESTfulObjPriv::slot_httpFinished()
{
    m_finished = true;
    const int replyStatus = m_reply->status();
    transportFailure = TransportFailure(m_reply->failure());
    if (m_observer) {
        RESTfulEvent event = _event(RESTfulEvent::Finished);
        event.status = replyStatus;
        m_observer.fn(m_observer.context, event);
    }
    if (m_finishedCallback) {
        // Example: cancelled with answer 404 gives 499; cancelled with answer 200 gives 200; not
        // cancelled passes the answer as is. The observer always gets the raw status.
        const int status = (replyStatus != 200 && m_state == StateCancelled) ? 499 : replyStatus;
        m_finishedCallback.fn(m_finishedCallback.context, this, status);
    }
    // Uses deleteLater, not delete, because the callback that just ran may still hold this pointer
    // on the stack.
    deleteLater();
}

void RESTfulObjPriv::slot_uploadProgress(qint64 total, qint64 progress)
{
    if (m_observer) {
        RESTfulEvent event = _event(RESTfulEvent::UploadProgress);
        event.total = total;
        event.progress = progress;
        m_observer.fn(m_observer.context, event);
    }
    if (m_uploadProgress)
        m_uploadProgress.fn(m_uploadProgress.context, this, total, progress);
}

void RESTfulObjPriv::slot_incommingData(const QByteArray &data)
{
    if (m_observer) {
        RESTfulEvent event = _event(RESTfulEvent::DataReceived);
        event.chunk = data;
        m_observer.fn(m_observer.context, event);
    }
    if (m_receivedData)
        m_receivedData.fn(m_receivedData.context, this, &data);
}
