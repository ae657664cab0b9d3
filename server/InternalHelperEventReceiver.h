#pragma once

#include "server/HelperEvent.h"

#include "model/DataObj.h"

#include <QList>
#include <QObject>

class HelperEventDelegate;

namespace __HelperEventHandler {

// The receiving side of a handler: its slots run in the thread it lives in
// and pass each event to the delegates it owns, in the order they were added.
class InternalHelperEventReceiver : public QObject, public HelperEvent
{
    Q_OBJECT

public:
    InternalHelperEventReceiver() = default;
    ~InternalHelperEventReceiver() override;

    // Only from the receiver's thread, or before it delivers events.
    void addDelegate(HelperEventDelegate *delegate);
    bool removeDelegate(HelperEventDelegate *delegate);

public slots:
    void dataWrittenEvent(pDataObj obj, int event, bool public_based, int error);
    void dataReadEvent(pDataObj obj, int event, bool public_based, int error);

private:
    QList<HelperEventDelegate *> m_delegates;
};

}
