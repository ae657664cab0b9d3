#pragma once

#include "restclient/TransferCommand.h"

#include <QMutex>
#include <QThread>

#include <curl/curl.h>
#include <uv.h>

#include <deque>
#include <memory>
#include <unordered_map>

// The HTTP transport thread: a libuv loop that drives libcurl's multi
// interface. Other threads only queue commands and wake the loop; every
// libcurl multi call and every other libuv call runs on this thread.
class LibUV : public QThread
{
public:
    LibUV();
    ~LibUV() override;

    // Main thread, before start(): sets up the loop, the multi timer, the
    // wake-up and the multi handle. False when any of them fails.
    bool initialise();


    void post(TransferCommand command);
    // Aborts every running transfer, closes every handle, ends the loop and
    // waits for the thread to end.
    void shutdown();

    // Transport thread: (re)arms a transfer's inactivity timer.
    static void restartRequestTimer(CurlWrapPriv *transfer);

protected:
    void run() override;

private:
    struct CurlSocketContext
    {
        uv_poll_t poll;
        curl_socket_t socket;
    };

    void _drain();
    void _execute(const TransferCommand &command);
    void _startTransfer(const std::shared_ptr<CurlWrapPriv> &transfer);
    void _abortTransfer(CurlWrapPriv *transfer);
    void _checkMultiInfo();
    void completeTransfer(CurlWrapPriv *transfer);
    void _closeEverything();

    static LibUV *_self(uv_handle_t *handle);
    static void _onWakeUp(uv_async_t *handle);
    static int curlSocketCallback(CURL *easy, curl_socket_t socket, int action, void *userp,
                                  void *socketp);
    static int curlTimerCallback(CURLM *multi, long timeoutMs, void *userp);
    static void onSocketEvent(uv_poll_t *poll, int status, int events);
    static void onSocketClosed(uv_handle_t *handle);
    static void onMultiTimeout(uv_timer_t *timer);
    static void _uv_on_request_timeout(uv_timer_t *timer);
    static void _onTransferTimerClosed(uv_handle_t *handle);

    uv_loop_t *m_loop = nullptr;
    uv_timer_t m_multiTimer{};
    uv_async_t m_wakeUp{};
    CURLM *m_multi = nullptr;

    QMutex m_queueMutex;
    std::deque<TransferCommand> m_queue;
    bool m_stopRequested = false;

    // Transport thread: every started transfer, kept alive until its last
    // libuv handle has been closed.
    std::unordered_map<CurlWrapPriv *, std::shared_ptr<CurlWrapPriv>> m_active;
};
