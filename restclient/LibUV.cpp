/*
 * Drives libcurl's multi interface from a libuv loop on a dedicated thread. Other threads call
 * post, which queues TransferCommands under m_queueMutex and wakes the loop with uv_async_send;
 * _drain then executes them on the loop thread. libcurl requests socket watches through
 * curlSocketCallback and its deadline through curlTimerCallback. Socket readiness and timer expiry
 * feed curl_multi_socket_action, and _checkMultiInfo then collects finished transfers. Every
 * transfer ends in completeTransfer, and m_active keeps it alive until its timer handle has
 * closed; shutdown's stop flag makes the next drain close everything so uv_run returns.
 */
#include "restclient/LibUV.h"

#include "restclient/TransportFailure.h"

#include <QDebug>

#include <vector>

LibUV::LibUV() = default;

LibUV::~LibUV() = default;

bool LibUV::initialise()
{
    m_loop = uv_default_loop();
    if (!m_loop) {
        qDebug() << "LibUV uv_default_loop failed";
        return false;
    }
    // Static libuv callbacks find this object through loop->data via _self.
    m_loop->data = this;
    if (uv_timer_init(m_loop, &m_multiTimer) != 0) {
        qDebug() << "LibUV uv_timer_init failed";
        return false;
    }
    if (uv_async_init(m_loop, &m_wakeUp, &LibUV::_onWakeUp) != 0) {
        qDebug() << "LibUV uv_async_init _uv_async failed";
        return false;
    }
    m_multi = curl_multi_init();
    if (!m_multi) {
        qDebug() << "CurlWrap::CurlWrap curl_multi_init failed";
        return false;
    }
    // libcurl passes this back as userp to both callbacks.
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &LibUV::curlSocketCallback);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &LibUV::curlTimerCallback);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    return true;
}

void LibUV::run()
{
    qDebug() << "LibUV::run start";
    // uv_run returns only once no active handles remain, which _closeEverything arranges.
    uv_run(m_loop, UV_RUN_DEFAULT);
    uv_loop_close(m_loop);
    qDebug() << "LibUV::run end";
}

void LibUV::post(TransferCommand command)
{
    {
        QMutexLocker lock(&m_queueMutex);
        // After shutdown, posted commands are dropped.
        if (m_stopRequested)
            return;
        m_queue.push_back(std::move(command));
    }
    // libuv may merge several sends into one callback, which is why _drain empties the whole
    // queue.
    uv_async_send(&m_wakeUp);
}

void LibUV::shutdown()
{
    {
        QMutexLocker lock(&m_queueMutex);
        m_stopRequested = true;
    }
    uv_async_send(&m_wakeUp);
    // Blocks until run has returned and the thread has ended.
    wait();
}

LibUV *LibUV::_self(uv_handle_t *handle)
{
    return static_cast<LibUV *>(handle->loop->data);
}

void LibUV::_onWakeUp(uv_async_t *handle)
{
    _self(reinterpret_cast<uv_handle_t *>(handle))->_drain();
}

void LibUV::_drain()
{
    // The stop flag is read only once the queue is empty, so commands queued before shutdown still
    // run.
    bool stop = false;
    for (;;) {
        TransferCommand command;
        {
            QMutexLocker lock(&m_queueMutex);
            if (m_queue.empty()) {
                stop = m_stopRequested;
                break;
            }
            // Each command is moved out under the lock and executed without it, so posting threads
            // are not blocked while it runs.
            command = std::move(m_queue.front());
            m_queue.pop_front();
        }
        _execute(command);
    }
    if (stop)
        _closeEverything();
}

void LibUV::_execute(const TransferCommand &command)
{
    for (const std::shared_ptr<CurlWrapPriv> &transfer : command.transfers) {
        switch (command.code) {
        case TransferCommand::Start:
            _startTransfer(transfer);
            break;
        case TransferCommand::Abort:
            _abortTransfer(transfer.get());
            break;
        case TransferCommand::RestartTimeout:
            // Only a running transfer that has a timer is re-armed.
            if (transfer->started && transfer->hasTimer && !transfer->completed.load())
                restartRequestTimer(transfer.get());
            break;
        default:
            break;
        }
    }
}

void LibUV::_startTransfer(const std::shared_ptr<CurlWrapPriv> &transfer)
{
    // A repeated Start is ignored.
    if (transfer->started)
        return;
    transfer->started = true;
    // The transfer enters m_active before anything can complete it, so completeTransfer always
    // finds its entry.
    m_active.emplace(transfer.get(), transfer);
    // A negative timeout means no timer; if timer setup fails, the transfer runs without one.
    if (transfer->timeout >= 0) {
        const int result = uv_timer_init(m_loop, &transfer->timer);
        if (result != 0) {
            qDebug() << "CurlWrapPriv::start uv_timer_init failed" << result;
            transfer->timeout = -1;
        } else {
            transfer->timer.data = transfer.get();
            transfer->hasTimer = true;
            restartRequestTimer(transfer.get());
        }
    }
    if (curl_multi_add_handle(m_multi, transfer->easy) != CURLM_OK) {
        qDebug() << "CurlWrapPriv::start curl_multi_add_handle failed";
        // Setting aborted stops completeTransfer from removing a handle that was never added.
        transfer->aborted = true;
        completeTransfer(transfer.get());
    }
}

void LibUV::_abortTransfer(CurlWrapPriv *transfer)
{
    qDebug() << "CurlWrapPriv::abort";
    // Unstarted or finished transfers are ignored.
    if (!transfer->started || transfer->completed.load())
        return;
    transfer->aborted = true;
    // The handle is removed here, and aborted tells completeTransfer not to remove it a second
    // time.
    curl_multi_remove_handle(m_multi, transfer->easy);
    qDebug() << "CurlWrapPriv::aborted";
    completeTransfer(transfer);
}

void LibUV::restartRequestTimer(CurlWrapPriv *transfer)
{
    // This is a one-shot timer, and starting it again replaces the pending deadline.
    uv_timer_start(&transfer->timer, &LibUV::_uv_on_request_timeout, uint64_t(transfer->timeout), 0);
}

// A transfer completes here and only here, exactly once: on libcurl's done
// message, or right after we removed it ourselves (abort, time-out). Socket
// closes say nothing about the transfer's end: resolving a name and trying
// several addresses open and close sockets before it.
void LibUV::completeTransfer(CurlWrapPriv *transfer)
{
    // A second call returns here, so cleanup and the finished notification happen only once.
    if (transfer->completed.load())
        return;
    if (!transfer->aborted)
        curl_multi_remove_handle(m_multi, transfer->easy);
    curl_easy_cleanup(transfer->easy);
    transfer->easy = nullptr;
    curl_slist_free_all(transfer->headers);
    transfer->headers = nullptr;
    transfer->reader.reset();
    // completed is set before the notification, so anything reacting to it sees the transfer as
    // finished.
    transfer->completed.store(true);
    transfer->notifyState(CurlWrapPriv::StateFinished);
    // The timer handle is part of the transfer and libuv uses it until the close callback, so the
    // m_active entry is dropped only there.
    if (transfer->hasTimer)
        uv_close(reinterpret_cast<uv_handle_t *>(&transfer->timer), &LibUV::_onTransferTimerClosed);
    else
        m_active.erase(transfer);
}

void LibUV::_onTransferTimerClosed(uv_handle_t *handle)
{
    _self(handle)->m_active.erase(static_cast<CurlWrapPriv *>(handle->data));
}

void LibUV::_checkMultiInfo()
{
    int pending = 0;
    // Loops until libcurl has no more messages.
    while (CURLMsg *message = curl_multi_info_read(m_multi, &pending)) {
        if (message->msg != CURLMSG_DONE) {
            qDebug() << "CURLMSG default";
            continue;
        }
        CURL *easy = message->easy_handle;
        const CURLcode result = message->data.result;
        char *url = nullptr;
        long httpCode = 0;
        long osError = 0;
        CurlWrapPriv *transfer = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &httpCode);
        curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
        // Gives back the transfer pointer stored as the easy handle's private data.
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
        qDebug("_uv_check_curl_multi_info CURLMSG_DONE, url %s DONE, http_code %ld, err %ld, "
               "result %d",
               url, httpCode, osError, int(result));
        // A transfer that broke off after its status line (reset, truncated
        // body) is no answer at all.
        transfer->status.store(result == CURLE_OK ? int(httpCode) : 0);
        // The failure kind comes from libcurl's result and the OS error number.
        transfer->failure.store(int(transportFailureOf(result, osError)));
        completeTransfer(transfer);
    }
}

int LibUV::curlSocketCallback(CURL *, curl_socket_t socket, int action, void *userp, void *socketp)
{
    LibUV *self = static_cast<LibUV *>(userp);
    // socketp is the context set by curl_multi_assign, and it is null the first time libcurl
    // reports a socket.
    auto *context = static_cast<CurlSocketContext *>(socketp);
    switch (action) {
    case CURL_POLL_IN:
    case CURL_POLL_OUT:
    case CURL_POLL_INOUT: {
        if (!context) {
            context = new CurlSocketContext;
            context->socket = socket;
            if (uv_poll_init_socket(self->m_loop, &context->poll, socket) != 0) {
                qDebug() << "LibUV uv_poll_init_socket failed";
                delete context;
                return -1;
            }
            context->poll.data = context;
            curl_multi_assign(self->m_multi, socket, context);
        }
        // For example, CURL_POLL_INOUT becomes UV_READABLE | UV_WRITABLE.
        const int events = ((action & CURL_POLL_IN) ? UV_READABLE : 0)
                           | ((action & CURL_POLL_OUT) ? UV_WRITABLE : 0);
        uv_poll_start(&context->poll, events, &LibUV::onSocketEvent);
        break;
    }
    case CURL_POLL_REMOVE:
        if (context) {
            uv_poll_stop(&context->poll);
            // The context is freed in onSocketClosed once libuv has finished with the poll handle;
            // un-assigning it gives a reused socket number a fresh context.
            uv_close(reinterpret_cast<uv_handle_t *>(&context->poll), &LibUV::onSocketClosed);
            curl_multi_assign(self->m_multi, socket, nullptr);
        }
        break;
    default:
        // Any other action aborts the process.
        qFatal("LibUV curlSocketCallback: unknown action %d", action);
    }
    return 0;
}

int LibUV::curlTimerCallback(CURLM *, long timeoutMs, void *userp)
{
    LibUV *self = static_cast<LibUV *>(userp);
    // -1 asks for no timer. A 0 is raised to 1, so libcurl is called back from the loop and not
    // from inside this callback.
    if (timeoutMs < 0)
        uv_timer_stop(&self->m_multiTimer);
    else
        uv_timer_start(&self->m_multiTimer, &LibUV::onMultiTimeout, uint64_t(qMax(timeoutMs, 1L)), 0);
    return 0;
}

void LibUV::onSocketEvent(uv_poll_t *poll, int status, int events)
{
    LibUV *self = _self(reinterpret_cast<uv_handle_t *>(poll));
    const auto *context = static_cast<CurlSocketContext *>(poll->data);
    int flags = 0;
    // A poll error is passed to libcurl as CURL_CSELECT_ERR.
    if (status < 0)
        flags = CURL_CSELECT_ERR;
    else
        flags = ((events & UV_READABLE) ? CURL_CSELECT_IN : 0)
                | ((events & UV_WRITABLE) ? CURL_CSELECT_OUT : 0);
    int running = 0;
    curl_multi_socket_action(self->m_multi, context->socket, flags, &running);
    // Socket activity may finish transfers, so their done messages are collected straight away.
    self->_checkMultiInfo();
}

void LibUV::onSocketClosed(uv_handle_t *handle)
{
    delete static_cast<CurlSocketContext *>(handle->data);
}

void LibUV::onMultiTimeout(uv_timer_t *timer)
{
    LibUV *self = _self(reinterpret_cast<uv_handle_t *>(timer));
    int running = 0;
    curl_multi_socket_action(self->m_multi, CURL_SOCKET_TIMEOUT, 0, &running);
    self->_checkMultiInfo();
}

void LibUV::_uv_on_request_timeout(uv_timer_t *timer)
{
    auto *transfer = static_cast<CurlWrapPriv *>(timer->data);
    LibUV *self = _self(reinterpret_cast<uv_handle_t *>(timer));
    // The transfer may have completed before its timer close went through.
    if (transfer->completed.load())
        return;
    qDebug() << "_uv_on_request_timeout";
    // status and failure are stored before the abort, so the finished notification carries them.
    transfer->status.store(599);
    transfer->failure.store(int(TransportFailure::Unreachable));
    self->_abortTransfer(transfer);
}

void LibUV::_closeEverything()
{
    // Transfers are gathered first because aborting one without a timer erases it from m_active
    // during the loop.
    std::vector<CurlWrapPriv *> running;
    for (const auto &entry : m_active) {
        if (!entry.second->completed.load())
            running.push_back(entry.first);
    }
    for (CurlWrapPriv *transfer : running)
        _abortTransfer(transfer);
    // Cleaning up the multi handle closes its cached connections, which
    // removes their sockets through curlSocketCallback.
    curl_multi_cleanup(m_multi);
    m_multi = nullptr;
    // Closes every remaining handle, including the async wake-up and the multi timer. Poll handles
    // close with onSocketClosed so their contexts are freed, and with nothing open uv_run returns.
    uv_walk(
        m_loop,
        [](uv_handle_t *handle, void *) {
            if (!uv_is_closing(handle))
                uv_close(handle, handle->type == UV_POLL ? &LibUV::onSocketClosed : nullptr);
        },
        nullptr);
}
