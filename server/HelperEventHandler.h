#pragma once

#include "server/HelperEvent.h"

class HelperEventDelegate;
class QThread;
class StorageAccessEventHdlr;

namespace __HelperEventHandler {
class InternalHelperEventReceiver;
}

// One registered consumer of storage events: a receiver object with its
// delegates, living in one thread. Helpers connected to the handler deliver
// their events to the receiver's thread (directly when the helper runs in
// that thread, queued otherwise).
class HelperEventHandler : public HelperEvent
{
public:
    // The receiver belongs to the creating thread until moveToThread. The
    // handler does not enter itself into the handler map.
    explicit HelperEventHandler(int id);
    // The receiver, with its delegates, is deleted by its thread's event loop.
    virtual ~HelperEventHandler();

    HelperEventHandler(const HelperEventHandler &) = delete;
    HelperEventHandler &operator=(const HelperEventHandler &) = delete;

    int id() const { return m_id; }

    void moveToThread(QThread *thread);

    // The receiver owns an added delegate; a removed one is not deleted.
    // Only from the receiver's thread, or before it delivers events.
    void addDelegate(HelperEventDelegate *delegate);
    bool removeDelegate(HelperEventDelegate *delegate);

    // Connecting twice delivers each event twice.
    void connectHelper(const StorageAccessEventHdlr *helper) const;
    void disconnectHelper(const StorageAccessEventHdlr *helper) const;

private:
    __HelperEventHandler::InternalHelperEventReceiver *m_receiver;
    int m_id;
};
