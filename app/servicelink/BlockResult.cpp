/*
 * Holds the storage queue with an open read session until released. Release ends a step still
 * waiting in the queue without any session, or closes the running step's session as a public read.
 */
#include "app/servicelink/BlockResult.h"

#include "app/servicelink/SequentialQueue.h"

namespace __SequentialStorageAccessHelper {

BlockResult::BlockResult(ServiceHandler *link, const QString &hints)
    : InternalResult(StorageAccessHelper::OptReserved(), hints), m_link(link)
{
}

void BlockResult::run()
{
    pAccessSessionData start;
    if (openSession(&start) < 0)
        return;
    notifySessionRead(start, true, 0);
}

void BlockResult::release()
{
    if (isFinished())
        return;
    SequentialQueue &queue = SequentialQueue::instance();
    // A step still waiting never opened a session, so it is only ended.
    if (queue.removePending(this)) {
        finalize();
        return;
    }
    if (queue.isCurrent(this))
        closeSession(true, true);
}

}
