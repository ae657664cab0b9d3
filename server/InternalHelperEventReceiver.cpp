/*
 * Holds one handler's owned delegates and dispatches each storage event to them in the order they
 * were added, filtering written events by each delegate's wishes.
 */
#include "server/InternalHelperEventReceiver.h"

#include "server/HelperEventCodes.h"
#include "server/HelperEventDelegate.h"

namespace __HelperEventHandler {

InternalHelperEventReceiver::~InternalHelperEventReceiver()
{
    // Any delegates still registered are deleted along with the receiver.
    qDeleteAll(m_delegates);
}

void InternalHelperEventReceiver::addDelegate(HelperEventDelegate *delegate)
{
    m_delegates.append(delegate);
}

bool InternalHelperEventReceiver::removeDelegate(HelperEventDelegate *delegate)
{
    return m_delegates.removeOne(delegate);
}

void InternalHelperEventReceiver::dataWrittenEvent(pDataObj obj, int event, bool public_based,
                                                   int error)
{
    // A copy, so that a delegate may add or remove delegates during the pass.
    const QList<HelperEventDelegate *> delegates = m_delegates;
    const int kind = dataObjKind(obj);
    for (HelperEventDelegate *delegate : delegates) {
        if (delegate->ignoreWriteEvent())
            continue;
        // Session records reach every delegate that takes written events, whatever its data mask,
        // and always with error 0.
        if (event == HelperEventCode::Session) {
            delegate->onEvent(obj, event, public_based, 0);
            continue;
        }
        // A kind whose bit is not in the mask is skipped, as is any kind outside 0 to 4.
        if (!maskHasDataType(delegate->dataTypeMask(), kind))
            continue;
        if (event == HelperEventCode::WriteFailed && delegate->ignoreCheckEvent())
            continue;
        delegate->onEvent(obj, event, public_based, error);
    }
}

void InternalHelperEventReceiver::dataReadEvent(pDataObj obj, int event, bool public_based,
                                                int error)
{
    const QList<HelperEventDelegate *> delegates = m_delegates;
    for (HelperEventDelegate *delegate : delegates) {
        // Read events ignore the data mask and the write filter; ignoreReadEvent alone decides.
        if (!delegate->ignoreReadEvent())
            delegate->onEvent(obj, event, public_based, error);
    }
}

}
