#pragma once

#include "server/HelperEvent.h"

#include "model/DataObj.h"

// The sending side of storage events. A storage access helper owns one and
// reports every record it reads or writes through it.
class HelperEventSender : public HelperEvent
{
public:
    virtual ~HelperEventSender() = default;

    virtual void dataWrittenEvent(pDataObj obj, int event, bool public_based, int error) = 0;
    virtual void dataReadEvent(pDataObj obj, int event, bool public_based, int error) = 0;
};
