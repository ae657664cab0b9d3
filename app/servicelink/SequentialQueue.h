#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QSharedPointer>

class LocalStorageAccessHelper;

namespace __SequentialStorageAccessHelper {

class InternalResult;

// The process-wide queue of the management pages' storage work, on the GUI
// thread: one item at a time, each started 100 ms after it was queued or
// after the previous one ended. While an exclusive item waits, runs or is
// still the current one, new items are refused with -14. In service mode
// the service link's initialisation runs first whenever the link is not
// ready.
class SequentialQueue
{
public:
    // Milliseconds between an enqueue or an item's end and the next start.
    static constexpr int kStartDelay = 100;

    static SequentialQueue &instance();

    // Queues the item, or sets its status to -14 and drops it.
    void enqueueAndProcess(const QSharedPointer<InternalResult> &item);
    // A negative argument schedules a start kStartDelay ms later; 0 starts
    // the next item now unless one is running.
    void defferStartSequenceAccess(int a);

    // Called by an item that ends: the queue is free again when it was the
    // running one.
    void itemEnded(const InternalResult *item);
    // Drops an item that has not started; true when it was waiting.
    bool removePending(const InternalResult *item);
    bool isCurrent(const InternalResult *item) const;
    bool isBusy() const { return m_busy; }
    // Nothing runs, nothing waits, and a new item is taken: an exclusive
    // item that ended refuses others until the queue has looked past it.
    bool isIdle() const { return !m_busy && m_pending.isEmpty() && !_exclusiveQueued(); }

    // The local-mode storage helper, made on first use and kept.
    LocalStorageAccessHelper *localHelper();

private:
    SequentialQueue();

    static void _startLater(void *self, int a);
    static void _nextStep(void *self);
    static void _release();
    bool _exclusiveQueued() const;
    // Service mode, link not ready: puts the link's initialisation in front
    // of the waiting item. False when the waiting item is to wait as it is.
    bool _prepareLink();
    void _start(const QSharedPointer<InternalResult> &item);

    QList<QSharedPointer<InternalResult>> m_pending;
    QSharedPointer<InternalResult> m_current;
    bool m_busy = false;
    // Since the last item's end scheduled the next start. Every enqueue
    // schedules a start too; one of those that comes due sooner after an
    // end must not start the next item early.
    QElapsedTimer m_sinceEnd;
    LocalStorageAccessHelper *m_localHelper = nullptr;
};

}
