#pragma once

#include "restclient/CurlDataReader.h"

#include <QByteArray>

#include <curl/curl.h>
#include <uv.h>

#include <atomic>
#include <memory>
#include <mutex>

// The state of one transfer. Built on the main thread; once started it is
// touched only on the transport thread, except for the callback guard, the
// status, the failure and the completed flag, which the reply reads.
struct CurlWrapPriv
{
    using StateFn = void (*)(void *context, int state);
    using ProgressFn = void (*)(void *context, qint64 total, qint64 progress);
    using DataFn = void (*)(void *context, const QByteArray &chunk);
    enum State { StateReadyRead = 0, StateFinished = 1 };

    CurlWrapPriv() = default;
    ~CurlWrapPriv();
    CurlWrapPriv(const CurlWrapPriv &) = delete;
    CurlWrapPriv &operator=(const CurlWrapPriv &) = delete;

    // Transport thread. None of them calls back once detach() has run.
    void notifyState(int state);
    void notifyProgress(qint64 total, qint64 progress);
    void notifyData(const QByteArray &chunk);
    // Main thread, when the reply goes away before the transfer has ended.
    void detach();

    std::mutex callbackMutex;
    StateFn stateFn = nullptr;
    ProgressFn progressFn = nullptr;
    DataFn dataFn = nullptr;
    void *context = nullptr;

    std::atomic<int> status{0};
    // A TransportFailure, when no HTTP answer came.
    std::atomic<int> failure{0};
    std::atomic<bool> completed{false};

    uv_timer_t timer{};
    CURL *easy = nullptr;
    curl_slist *headers = nullptr;
    std::unique_ptr<CurlDataReader> reader;
    int timeout = -1;
    // Reply body bytes handed on so far, and the most the receiver takes
    // (negative: no limit).
    qint64 received = 0;
    qint64 maxReplySize = -1;
    bool started = false;
    bool hasTimer = false;
    bool aborted = false;
};
