/*
 * Lets through only the owner's DataStorage requests while its tracker holds no request of the
 * same code and access kind. Each refusal or send failure becomes a report that runs later from
 * the event loop. On destruction the validate delegate disarms its fail delegate instead of
 * deleting it. The fail delegate counts its pending dispatches and deletes itself once it is
 * disarmed and that count reaches zero, so a dispatch already queued never reaches freed memory.
 */
#include "restclient/RESTfulAccessValidateDelegate.h"

#include "common/SingleShotDataCallback.h"
#include "restclient/RESTfulObjTracker.h"
#include "restclient/RESTfulRequest.h"

#include <QDebug>

#include <memory>

_RESTfulAccessValidateDelegate::_RESTfulAccessValidateDelegate(const RESTfulRequest *ownerRequest,
                                                               ValidateFailDelegate *failDelegate)
    : m_ownerRequest(ownerRequest)
    , m_failDelegate(failDelegate)
{
}

_RESTfulAccessValidateDelegate::~_RESTfulAccessValidateDelegate()
{
    // This disarms rather than deletes, because dispatches already queued still hold the pointer.
    // disarm queues one more empty dispatch, so the delete happens even when no report is pending.
    m_failDelegate->disarm();
}

bool _RESTfulAccessValidateDelegate::accepts(const RESTfulRequest &request) const
{
    // Only the owner's own requests match, by the per-object requestId. A null owner matches
    // nothing.
    return m_ownerRequest && request.requestId == m_ownerRequest->requestId;
}

ValidateResult _RESTfulAccessValidateDelegate::validate(const RESTfulRequest &request)
{
    // Codes outside 183..192 get the default result. With no tracker, or no request of the same
    // code and access kind in flight, the result carries its flag set.
    if (!isDataStorageCode(request.commandCode))
        return {};
    if (!request.tracker || !request.tracker->exists(request.commandCode, request.accessKind))
        return {QString(), true};
    qDebug() << "_RESTfulAccessValidateDelegate::validate refused, opt:" << request.commandCode
             << "is in flight";
    m_failDelegate->onFail(request, 503);
    return {};
}

void _RESTfulAccessValidateDelegate::reportFailure(const RESTfulParam &request, int status)
{
    m_failDelegate->onFail(request, status);
}

_FailDelegate::_FailDelegate(const FinishedCallback &callback)
    : m_callback(callback)
{
}

void _FailDelegate::onFail(const RESTfulParam &request, int status)
{
    if (isDisarmed())
        return;
    // Each failure gets its own heap report. Once disarmed, failures are dropped and nothing is
    // queued.
    _schedule(new Report{request, status});
}

void _FailDelegate::disarm()
{
    if (isDisarmed())
        return;
    m_callback.clear();
    _schedule(nullptr);
}

void _FailDelegate::_schedule(Report *report)
{
    ++m_scheduled;
    SingleShotDataCallback::schedule(0, &_FailDelegate::dispatch, this, report);
}

void _FailDelegate::dispatch(void *self, void *data)
{
    auto *delegate = static_cast<_FailDelegate *>(self);
    // The report is freed on every path when dispatch returns, so the request pointer handed to
    // the callback is valid only during that call.
    std::unique_ptr<Report> report(static_cast<Report *>(data));
    --delegate->m_scheduled;
    if (!delegate->isDisarmed()) {
        if (report)
            delegate->m_callback.fn(delegate->m_callback.context, &report->request, report->status);
        return;
    }
    // Example: two reports are queued, then disarm runs, so the count goes 1, 2, 3. Each dispatch
    // lowers it by one and drops its report, and the last one finds 0 and deletes.
    if (delegate->m_scheduled == 0)
        delete delegate;
}
