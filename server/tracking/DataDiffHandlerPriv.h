#pragma once

#include "server/tracking/DataDiffEventWorker.h"
#include "server/tracking/DiffDataLock.h"
#include "server/tracking/DiffDelegate.h"
#include "server/tracking/SafeBufferTracker.h"

#include <QList>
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

    // One admitted checked write: the storage session that took it (the id
    // of its Start and End records) and a ticket no other admission has.
    struct Admission
    {
        QString sessionId;
        quint64 ticket = 0;
    };

    // The session that holds the system transaction, or none: its session
    // key and its admitted writes still in flight (several when one session
    // writes from several threads at once).
    struct Transaction
    {
        QString sessionKey;
        QList<Admission> admissions;
        bool isFree() const { return admissions.isEmpty(); }
    };

    // The transaction as it is now.
    Transaction transaction();
    // Worker thread, at a write session's End record: gives back the
    // admission of that session key taken by that storage session.
    void releaseTransaction(const QString &sessionKey, const QString &sessionId);
    // Gives back the admission with that ticket, if it is still held.
    void releaseAdmission(quint64 ticket);
    // Returns once the worker has handled every event posted before.
    void drainWorker();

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
    // The last ticket handed out; under the transaction lock.
    quint64 lastTicket = 0;
    std::atomic_int expireInterval{SafeBufferTracker::kDefaultLifetime};
    std::atomic_bool started{false};

private:
    static void onSessionEnded(void *priv, const QString &sessionKey, const QString &sessionId);
};
