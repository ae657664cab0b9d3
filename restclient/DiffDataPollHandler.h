#pragma once

#include "model/DataSetItem.h"
#include "restclient/RESTfulCallback.h"

#include <QString>

class InternalRequestHelper;
class TimerCallback;

// Keeps a session with the service alive and learns about changes made by
// other sessions: resets the session's change buffer once, then polls its
// status (or count) at a fixed interval, and fetches the changes on request.
class DiffDataPollHandler
{
public:
    enum ResultKind {
        ResetDone = 0,
        DataFetched = 1,
        CountPolled = 2,
        StatusPolled = 3,
    };
    // (context, the handle, result kind, storage error code).
    using ResultCallback =
        RESTfulCallback<void (*)(void *context, DiffDataPollHandler *handler, int kind, int error)>;

    // The process-wide handle, with an empty host until set.
    static DiffDataPollHandler *instance();

    explicit DiffDataPollHandler(const QString &host = QString());
    ~DiffDataPollHandler();
    DiffDataPollHandler(const DiffDataPollHandler &) = delete;
    DiffDataPollHandler &operator=(const DiffDataPollHandler &) = delete;

    void setHost(const QString &host);
    void setAuthentication(const QString &userName, const QString &credential);
    void setToken(const QString &token);
    // Encoding of fetched changes; true when the name is a known encoding.
    bool setEncoding(const QString &name);
    // 1 polls the status (count and dirty flag), anything else the count.
    void setMode(int mode) { m_mode = mode; }
    // Takes effect at the next start.
    void setPollInterval(int milliseconds) { m_interval = milliseconds; }
    void setResultCallback(const ResultCallback &callback) { m_callback = callback; }

    // A successful reset starts polling (unless the interval is 0).
    void resetDiffData();
    void getDiffData();
    // Restarts the timer and polls at once; nothing with interval 0.
    void startPolling();
    void stopPolling();
    bool isPolling() const;
    void poll();

    bool hasData() const;
    DataSetItemList takeData();
    int count() const;
    bool isDirty() const;

private:
    static void onReply(void *self, int commandCode, int accessKind, int method, int error,
                        const QByteArray *body);
    static void onTimer(void *self);
    void _startTimer();

    InternalRequestHelper *m_core;
    TimerCallback *m_timer;
    ResultCallback m_callback;
    int m_mode = 0;
    int m_interval = 10000;
};
