/*
 * Guards the transfer's callbacks with one mutex. Each notify call holds the mutex while it calls
 * back, so detach() waits for a running callback to return. Once detach() has run, no callback
 * runs.
 */
#include "restclient/CurlWrapPriv.h"

CurlWrapPriv::~CurlWrapPriv()
{
    // Only a transfer that never reached the transport thread still holds these.
    if (easy)
        curl_easy_cleanup(easy);
    // curl_slist_free_all does nothing with a null list, so a transfer without headers is handled.
    curl_slist_free_all(headers);
}

void CurlWrapPriv::notifyState(int state)
{
    std::lock_guard<std::mutex> lock(callbackMutex);
    if (stateFn)
        stateFn(context, state);
}

void CurlWrapPriv::notifyProgress(qint64 total, qint64 progress)
{
    std::lock_guard<std::mutex> lock(callbackMutex);
    if (progressFn)
        progressFn(context, total, progress);
}

void CurlWrapPriv::notifyData(const QByteArray &chunk)
{
    std::lock_guard<std::mutex> lock(callbackMutex);
    if (dataFn)
        dataFn(context, chunk);
}

void CurlWrapPriv::detach()
{
    std::lock_guard<std::mutex> lock(callbackMutex);
    stateFn = nullptr;
    progressFn = nullptr;
    dataFn = nullptr;
    context = nullptr;
}
