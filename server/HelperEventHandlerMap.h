#pragma once

#include <QMap>
#include <QSharedPointer>

class HelperEventHandler;
class StorageAccessEventHdlr;

using HelperEventHandlerPtr = QSharedPointer<HelperEventHandler>;

// The process-wide map of storage event handlers by id: 0 the main handler,
// 1 the change tracking. Guarded by a lock, so that it may be read and
// changed from any thread.
class HelperEventHandlerMap
{
public:
    HelperEventHandlerMap() = delete;

    // Replaces the handler of that id.
    static void insert(int id, const HelperEventHandlerPtr &handler);
    static bool remove(int id);
    // Null when no handler has the id.
    static HelperEventHandlerPtr value(int id);
    // A copy of the map, ordered by id.
    static QMap<int, HelperEventHandlerPtr> handlers();
};

// Connect or disconnect a helper's sender with every handler of the map, in id order.
void connectHelperEventHandlers(const StorageAccessEventHdlr *helper);
void disconnectHelperEventHandlers(const StorageAccessEventHdlr *helper);
