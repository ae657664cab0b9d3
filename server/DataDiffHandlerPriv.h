#pragma once

#include "server/DataDiffEventWorker.h"
#include "server/DiffDataLock.h"
#include "server/DiffDelegate.h"
#include "server/SafeBufferTracker.h"

#include <QMutex>
#include <QSharedPointer>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>

class HelperEventHandler;

// The state of the change tracking: its worker thread with the event
// worker and the storage-event handler (id 1), the buffers, the data lock
// and the system transaction.
class DataDiffHandlerPriv
{
public:
    DataDiffHandlerPriv();
    ~DataDiffHandlerPriv();

    DataDiffHandlerPriv(const DataDiffHandlerPriv &) = delete;
    DataDiffHandlerPriv &operator=(const DataDiffHandlerPriv &) = delete;

    // The session that holds the system transaction, or none: its session
    // key and the storage session that took it.
    struct Transaction
    {
        QString sessionKey;
        QString sessionId;
        bool isFree() const { return sessionKey.isEmpty() && sessionId.isEmpty(); }
    };

    // The transaction as it is now.
    Transaction transaction();
    // Gives the transaction back when that write session holds it.
    void releaseTransaction(const QString &sessionKey, const QString &sessionId);
    // Gives the transaction back when that storage session holds it.
    void releaseStorageSession(const QString &sessionId);

    // Queue an event text to the worker; dropped unless the worker runs.
    void post(const QString &text);
    // As post, and returns once the worker has handled this very event.
    void postAndWait(const QString &text);
    // Runs the function on the worker thread and returns once it has run,
    // or once the worker dropped it unrun because it went away.
    void runOnWorker(const std::function<void()> &function);

    QThread thread;
    DiffDataLock dataLock;
    SafeBufferTracker tracker;
    QSharedPointer<HelperEventHandler> handler;
    // Owned by the handler's receiver.
    _datadiffhandler::DiffDelegate *delegate = nullptr;
    // Lives on the worker thread, which deletes it.
    _datadiffhandler::DataDiffEventWorker *worker = nullptr;
    QMutex transactionLock;
    Transaction holder;
    std::atomic_int expireInterval{SafeBufferTracker::kDefaultLifetime};
    std::atomic_bool started{false};

private:
    static void onSessionEnded(void *priv, const QString &sessionKey, const QString &sessionId);
};
