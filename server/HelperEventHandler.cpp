/*
 * Wraps one receiver that holds the delegates and lives in a chosen thread, and wires storage
 * helpers' senders to it. connectHelper and disconnectHelper find the helper's sender and connect
 * or disconnect its written and read signals to the receiver's matching slots.
 */
#include "server/HelperEventHandler.h"

#include "server/InternalHelperEventReceiver.h"
#include "server/InternalHelperEventSender.h"
#include "server/StorageAccessEventHdlr.h"

using __HelperEventHandler::InternalHelperEventReceiver;
using __HelperEventHandler::InternalHelperEventSender;

namespace {
const InternalHelperEventSender *senderOf(const StorageAccessEventHdlr *helper)
{
    // A null helper, or one whose sender is not the internal sender type, yields null, and the
    // calling method then does nothing.
    return helper ? dynamic_cast<const InternalHelperEventSender *>(helper->sender().data())
                  : nullptr;
}
}

HelperEventHandler::HelperEventHandler(int id)
    : m_receiver(new InternalHelperEventReceiver), m_id(id)
{
}

HelperEventHandler::~HelperEventHandler()
{
    // deleteLater lets the receiver be destroyed by its own thread's event loop, not from the
    // thread that destroys the handler.
    m_receiver->deleteLater();
}

void HelperEventHandler::moveToThread(QThread *thread)
{
    m_receiver->moveToThread(thread);
}

void HelperEventHandler::addDelegate(HelperEventDelegate *delegate)
{
    m_receiver->addDelegate(delegate);
}

bool HelperEventHandler::removeDelegate(HelperEventDelegate *delegate)
{
    return m_receiver->removeDelegate(delegate);
}

void HelperEventHandler::connectHelper(const StorageAccessEventHdlr *helper) const
{
    const InternalHelperEventSender *sender = senderOf(helper);
    if (!sender)
        return;
    QObject::connect(sender, &InternalHelperEventSender::dataWrittenEvent, m_receiver,
                     &InternalHelperEventReceiver::dataWrittenEvent, Qt::AutoConnection);
    QObject::connect(sender, &InternalHelperEventSender::dataReadEvent, m_receiver,
                     &InternalHelperEventReceiver::dataReadEvent, Qt::AutoConnection);
}

void HelperEventHandler::disconnectHelper(const StorageAccessEventHdlr *helper) const
{
    const InternalHelperEventSender *sender = senderOf(helper);
    if (!sender)
        return;
    // Only these two connections between this sender and this receiver are removed; the other
    // handlers stay connected.
    QObject::disconnect(sender, &InternalHelperEventSender::dataWrittenEvent, m_receiver,
                        &InternalHelperEventReceiver::dataWrittenEvent);
    QObject::disconnect(sender, &InternalHelperEventSender::dataReadEvent, m_receiver,
                        &InternalHelperEventReceiver::dataReadEvent);
}
