#pragma once

#include "model/DataSetItem.h"

#include <QSharedPointer>
#include <QString>

class DiffDataPollHandler;
class RemoteStorageAccess;
class ServiceHandlerPriv;
struct LoginInfo;
struct ServiceCredentials;

// The management program's one link to the database service (service mode
// only). After the login hands it the credentials, the link starts when the
// storage queue first needs it: it configures the keep-alive poll, resets
// the session's change buffer on the service and, on the first good answer,
// creates the storage access that all queued work goes through. Keep-alive
// answers become events for the registered delegates. GUI thread only.
class ServiceHandler
{
public:
    enum Event {
        // A change-buffer reset was answered without error.
        ServiceUp = 0,
        // A reset failed, or the service stopped answering keep-alives
        // while the link was ready (see kKeepAliveTolerance).
        ServiceDown = 1,
        // A keep-alive reported changes made by other sessions.
        ServiceData = 2,
        // A keep-alive was refused (401), or a count keep-alive returned a
        // negative count, while the link was ready.
        ServiceAuthenticationChanged = 3,
    };

    class EventDelegate
    {
    public:
        virtual ~EventDelegate() = default;
        virtual void onEvent(ServiceHandler *owner, int event) = 0;
    };

    // (context, status of the reset answer).
    struct InitCallback
    {
        void (*function)(void *context, int status) = nullptr;
        void *context = nullptr;
    };
    // (context, status, the changed records or null).
    struct DiffDataCallback
    {
        void (*function)(void *context, int status, const DataSetItemList *records) = nullptr;
        void *context = nullptr;
    };

    // Keep-alives that may fail in a row (no answer, or a time-out) before
    // the link reports the service down: one lost answer or a short stall
    // of the service must not end the program, while a stopped service is
    // still reported within a few intervals, long before the service lets
    // the session expire.
    static constexpr int kKeepAliveTolerance = 3;

    // The process-wide link, created on first use and never freed.
    static ServiceHandler *instance();

    // The mode questions, from DaemonSettings.
    static bool isRemoteMode();
    // Empty in local mode.
    static QString daemonHost();
    // 0 in local mode.
    static int daemonPort();

    // Keeps the login's credentials and token, the private user's token and
    // the server description of the login information (may be null).
    void setConnection(const ServiceCredentials &credentials, const QString &privateUserToken,
                       const QSharedPointer<LoginInfo> &loginInfo);
    // Starts or restarts the link: configures the keep-alive poll and sends
    // the change-buffer reset, whose answer reaches the callback. 0 when
    // sent; -7 in local mode; -1 without a server description (the
    // callback is then not called).
    int requestInit(const InitCallback &callback);
    // Ends the link's session when the program closes: no keep-alive goes
    // out any more and the link is not ready; requestInit starts it again.
    // Nothing in local mode.
    void disconnect();
    bool isReady() const;
    // The storage access while the link is ready in service mode; else null.
    RemoteStorageAccess *remoteStorageAccess() const;
    // Fetches the changed records; the callback is called once, also when
    // the fetch fails. 0, or -1 in local mode.
    int requestDiffData(const DiffDataCallback &callback);
    // The last count a keep-alive reported; -1 in local mode.
    int serviceDataCount() const;
    // The link takes ownership; null is ignored.
    void addEventDelegate(EventDelegate *delegate);

private:
    ServiceHandler();
    ~ServiceHandler();
    ServiceHandler(const ServiceHandler &) = delete;
    ServiceHandler &operator=(const ServiceHandler &) = delete;

    static void _callback(void *owner, DiffDataPollHandler *handler, int kind, int error);
    void _onResetAnswered(DiffDataPollHandler *handler, int error);
    void _onDiffDataAnswered(DiffDataPollHandler *handler, int error);
    void _onKeepAliveAnswered(DiffDataPollHandler *handler, int kind, int error);
    void _createStorageAccess();
    void _loseReadiness(int event);
    void _raise(int event);

    ServiceHandlerPriv *d;
};
