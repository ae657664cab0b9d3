/*
 * Runs the pages' storage items one at a time. enqueueAndProcess appends an item and schedules a
 * deferred start with a negative argument. When that start comes due, called with 0, it checks
 * four things in turn: whether an item is running, whether the 100 ms gap since the last end has
 * passed, whether the service link is ready, and whether anything is waiting. It then takes the
 * first item and runs it with _nextStep as its continuation. The ending item calls itemEnded to
 * clear busy, and its nextStep records the end and schedules the next start.
 */
#include "app/servicelink/SequentialQueue.h"

#include "app/servicelink/BlockResult.h"
#include "app/servicelink/InitResult.h"
#include "app/servicelink/InternalResult.h"
#include "app/servicelink/ServiceHandler.h"

#include "common/SingleShotCallback.h"
#include "model/StatusCodes.h"
#include "server/LocalStorageAccessHelper.h"

#include <QCoreApplication>
#include <QDebug>

namespace __SequentialStorageAccessHelper {

SequentialQueue &SequentialQueue::instance()
{
    // Allocated once and never deleted; _release drops its items instead.
    static SequentialQueue *queue = new SequentialQueue;
    return *queue;
}

// Without a running application no post routine is registered, and the items are then not let go
// at shutdown.
SequentialQueue::SequentialQueue()
{
    // The items go while the storage-event handlers still exist.
    if (QCoreApplication::instance())
        qAddPostRoutine(&SequentialQueue::_release);
}

// Runs while the application object is destroyed; clearing the shared pointers releases each item
// unless another holder keeps it.
void SequentialQueue::_release()
{
    SequentialQueue &queue = instance();
    queue.m_pending.clear();
    queue.m_current.reset();
}

void SequentialQueue::enqueueAndProcess(const QSharedPointer<InternalResult> &item)
{
    if (!item)
        return;
    // A refused item is never appended, so it never runs; the caller finds Busy in its status.
    if (_exclusiveQueued()) {
        qDebug() << "_enqueueAndProcess exclusive_found";
        item->status = StorageStatus::Busy;
        return;
    }
    m_pending.append(item);
    // The start is always deferred, even on an idle queue, so the caller gets the result back
    // before anything runs.
    defferStartSequenceAccess(-1);
}

bool SequentialQueue::_exclusiveQueued() const
{
    if (m_current && m_current->isExclusive())
        return true;
    for (const QSharedPointer<InternalResult> &item : m_pending) {
        if (item->isExclusive())
            return true;
    }
    return false;
}

void SequentialQueue::defferStartSequenceAccess(int a)
{
    qDebug() << "defferStartSequenceAccess" << a;
    // Each negative call schedules its own timer, so several starts may be due at once; the checks
    // below make the extra ones return without effect.
    if (a < 0) {
        SingleShotCallback::schedule(kStartDelay, &SequentialQueue::_startLater, this, 0);
        return;
    }
    // A running item is never preempted; its end schedules the next start.
    if (m_busy) {
        qDebug() << "defferStartSequenceAccess process busy";
        return;
    }
    // Example: an enqueue at t=-50 schedules a start due at t=50, and the item ends at t=0; the
    // start at t=50 sees 50 ms elapsed and returns, leaving the start that the end scheduled, due
    // at t=100.
    if (m_sinceEnd.isValid() && m_sinceEnd.elapsed() < kStartDelay)
        return;
    // When _prepareLink returns false, the waiting item has already been finished with the failed
    // initialisation's status and nothing is started here.
    if (ServiceHandler::isRemoteMode() && !ServiceHandler::instance()->isReady()
        && !_prepareLink())
        return;
    if (m_pending.isEmpty()) {
        qDebug() << "defferStartSequenceAccess all done";
        // Reset only when nothing waits, so an ended exclusive item still counts as queued until
        // the queue looks past it.
        m_current.reset();
        return;
    }
    _start(m_pending.takeFirst());
}

bool SequentialQueue::_prepareLink()
{
    // A BlockResult at the head runs without the link, and an empty queue needs no initialisation.
    if (m_pending.isEmpty() || m_pending.first().dynamicCast<BlockResult>())
        return true;
    // The waiting item had its initialisation and it failed: the item ends
    // with that status instead of the queue retrying for ever.
    const auto failedInit = m_current.dynamicCast<InitResult>();
    if (failedInit && failedInit->status < 0) {
        const QSharedPointer<InternalResult> item = m_pending.takeFirst();
        m_current = item;
        // Set as in _start, so this item hands control back to the queue like one that ran.
        item->nextStep = {&SequentialQueue::_nextStep, this};
        item->finish(failedInit->status);
        return false;
    }
    // After this initialisation ends, the next start checks the link again: on success the
    // original item runs, on failure the branch above ends it.
    m_pending.prepend(QSharedPointer<InitResult>::create());
    return true;
}

void SequentialQueue::_start(const QSharedPointer<InternalResult> &item)
{
    m_current = item;
    item->nextStep = {&SequentialQueue::_nextStep, this};
    qDebug() << "defferStartSequenceAccess process start opt" << item->opt.name;
    // Set before run: if run ends the item at once, itemEnded still finds the flag set and clears
    // it.
    m_busy = true;
    item->run();
}

void SequentialQueue::itemEnded(const InternalResult *item)
{
    // Only the current item can clear busy; a late call from an earlier item changes nothing.
    if (item == m_current.get())
        m_busy = false;
}

bool SequentialQueue::removePending(const InternalResult *item)
{
    // Matched by address; the running item is not in the list and so is never removed here.
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        if (m_pending.at(i).get() == item) {
            m_pending.removeAt(i);
            return true;
        }
    }
    return false;
}

bool SequentialQueue::isCurrent(const InternalResult *item) const
{
    return item && item == m_current.get();
}

LocalStorageAccessHelper *SequentialQueue::localHelper()
{
    // Never deleted, like the queue that holds it.
    if (!m_localHelper)
        m_localHelper = new LocalStorageAccessHelper;
    return m_localHelper;
}

void SequentialQueue::_startLater(void *self, int a)
{
    static_cast<SequentialQueue *>(self)->defferStartSequenceAccess(a);
}

// Recording the end first is what makes the 100 ms gap check hold for this item's successor.
void SequentialQueue::_nextStep(void *self)
{
    auto *queue = static_cast<SequentialQueue *>(self);
    queue->m_sinceEnd.start();
    queue->defferStartSequenceAccess(-1);
}

}
