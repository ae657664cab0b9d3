#include "server/tracking/DataDiffHandlerPriv.h"
#include "server/tracking/TrackingLog.h"

#include "server/HelperEventHandler.h"
#include "server/HelperEventHandlerMap.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QSemaphore>

#include <memory>

DataDiffHandlerPriv::DataDiffHandlerPriv()
    : tracker(&thread, &dataLock),
      handler(new HelperEventHandler(1)),
      worker(new _datadiffhandler::DataDiffEventWorker)
{
    handler->moveToThread(&thread);
    delegate = new _datadiffhandler::DiffDelegate(&tracker, &dataLock, &onSessionEnded, this);
    handler->addDelegate(delegate);
    worker->moveToThread(&thread);
}

DataDiffHandlerPriv::~DataDiffHandlerPriv()
{
    // The owner stops posting first; the worker gives the data lock back and
    // releases every buffer on its own thread, where their timers live.
    runOnWorker([this] {
        delegate->abandonSessions();
        tracker.clear();
    });
    if (HelperEventHandlerMap::value(handler->id()) == handler)
        HelperEventHandlerMap::remove(handler->id());
    // The receiver with the delegate and the worker are deleted by the
    // worker thread as it finishes.
    handler.reset();
    worker->deleteLater();
    thread.quit();
    thread.wait();
}

DataDiffHandlerPriv::Transaction DataDiffHandlerPriv::transaction()
{
    QMutexLocker locker(&transactionLock);
    return holder;
}

void DataDiffHandlerPriv::releaseTransaction(const QString &sessionKey, const QString &sessionId)
{
    QMutexLocker locker(&transactionLock);
    if (holder.sessionKey != sessionKey)
        return;
    for (int i = holder.admissions.size() - 1; i >= 0; --i) {
        if (holder.admissions.at(i).sessionId == sessionId) {
            qCDebug(lcTracking).noquote() << "DataDiffHandlerPriv releaseTransaction";
            holder.admissions.removeAt(i);
            break;
        }
    }
    if (holder.isFree())
        holder = Transaction();
}

void DataDiffHandlerPriv::releaseAdmission(quint64 ticket)
{
    QMutexLocker locker(&transactionLock);
    for (int i = 0; i < holder.admissions.size(); ++i) {
        if (holder.admissions.at(i).ticket == ticket) {
            qCDebug(lcTracking).noquote()
                << "DataDiffHandlerPriv released the transaction of a write without End record";
            holder.admissions.removeAt(i);
            break;
        }
    }
    if (holder.isFree())
        holder = Transaction();
}

void DataDiffHandlerPriv::drainWorker()
{
    if (started.load())
        runOnWorker([] {});
}

void DataDiffHandlerPriv::onSessionEnded(void *priv, const QString &sessionKey, const QString &sessionId)
{
    static_cast<DataDiffHandlerPriv *>(priv)->releaseTransaction(sessionKey, sessionId);
}

void DataDiffHandlerPriv::post(const QString &text)
{
    if (!started.load())
        return;
    QMetaObject::invokeMethod(worker, "onEvent", Qt::AutoConnection, Q_ARG(QString, text));
}

void DataDiffHandlerPriv::postAndWait(const QString &text)
{
    if (!started.load())
        return;
    _datadiffhandler::DataDiffEventWorker *target = worker;
    runOnWorker([target, text] { target->onEvent(text); });
}

void DataDiffHandlerPriv::runOnWorker(const std::function<void()> &function)
{
    if (QThread::currentThread() == &thread) {
        function();
        return;
    }
    // The completion belongs to this call alone: the posted call holds the
    // only other reference, and releasing it (after the call has run, or
    // when the event is dropped unrun) wakes this caller.
    QSemaphore done;
    auto completion = std::shared_ptr<QSemaphore>(&done, [](QSemaphore *semaphore) { semaphore->release(); });
    QMetaObject::invokeMethod(worker, [function, completion] { function(); }, Qt::QueuedConnection);
    completion.reset();
    done.acquire();
}
