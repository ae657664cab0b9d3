/*
 * Keeps the process-wide handler map in a function-local static that a mutex guards, and every
 * access takes that lock. The connect and disconnect functions iterate over a copy, so handlers
 * are called without the lock held.
 */
#include "server/HelperEventHandlerMap.h"

#include "server/HelperEventHandler.h"

#include <QMutex>
#include <QMutexLocker>

// A handler that leaves the map is destroyed outside the lock.
namespace {
struct HandlerMap
{
    QMutex mutex;
    QMap<int, HelperEventHandlerPtr> map;
};

HandlerMap &handlerMap()
{
    // A function-local static is created once, on first use, even under concurrent first calls.
    static HandlerMap instance;
    return instance;
}
}

void HelperEventHandlerMap::insert(int id, const HelperEventHandlerPtr &handler)
{
    // replaced exists only to carry the old handler out of the locked block.
    HelperEventHandlerPtr replaced;
    HandlerMap &handlers = handlerMap();
    {
        QMutexLocker lock(&handlers.mutex);
        replaced = handlers.map.value(id);
        handlers.map.insert(id, handler);
    }
}

bool HelperEventHandlerMap::remove(int id)
{
    HelperEventHandlerPtr removed;
    HandlerMap &handlers = handlerMap();
    {
        QMutexLocker lock(&handlers.mutex);
        removed = handlers.map.take(id);
    }
    return !removed.isNull();
}

HelperEventHandlerPtr HelperEventHandlerMap::value(int id)
{
    HandlerMap &handlers = handlerMap();
    QMutexLocker lock(&handlers.mutex);
    return handlers.map.value(id);
}

QMap<int, HelperEventHandlerPtr> HelperEventHandlerMap::handlers()
{
    HandlerMap &handlers = handlerMap();
    QMutexLocker lock(&handlers.mutex);
    // A copy, so callers may iterate over it while other threads change the map.
    return handlers.map;
}

void connectHelperEventHandlers(const StorageAccessEventHdlr *helper)
{
    // Handlers inserted after the copy is taken are not connected here; the shared pointers in the
    // copy keep the iterated handlers alive.
    for (const HelperEventHandlerPtr &handler : HelperEventHandlerMap::handlers()) {
        if (handler)
            handler->connectHelper(helper);
    }
}

void disconnectHelperEventHandlers(const StorageAccessEventHdlr *helper)
{
    for (const HelperEventHandlerPtr &handler : HelperEventHandlerMap::handlers()) {
        if (handler)
            handler->disconnectHelper(helper);
    }
}
