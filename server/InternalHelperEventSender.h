#pragma once

#include "server/HelperEventSender.h"

#include <QObject>

namespace __HelperEventHandler {

// The sender as a QObject. Its two signals are the overrides of the sender's
// operations: calling dataWrittenEvent or dataReadEvent emits the signal of
// that name, which reaches receivers in other threads queued and in
// emission order.
class InternalHelperEventSender : public QObject, public HelperEventSender
{
    Q_OBJECT

public:
    InternalHelperEventSender();

signals:
    void dataWrittenEvent(pDataObj obj, int event, bool public_based, int error);
    void dataReadEvent(pDataObj obj, int event, bool public_based, int error);
};

}
