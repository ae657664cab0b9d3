#pragma once

#include "server/HelperEvent.h"

#include "model/DataObj.h"

#include <QString>

// A consumer of storage events (a page, the change tracking). A handler's
// receiver calls it in the receiver's thread.
class HelperEventDelegate : public HelperEvent
{
public:
    virtual ~HelperEventDelegate() = default;

    // The data kinds whose written events are wanted, built with addDataTypeToMask.
    virtual int dataTypeMask() = 0;
    // True: failed writes (event code 4) are not wanted.
    virtual bool ignoreCheckEvent() { return true; }
    // True: no read events are wanted.
    virtual bool ignoreReadEvent() { return true; }
    // True: no written events are wanted.
    virtual bool ignoreWriteEvent() { return false; }
    virtual void onEvent(pDataObj obj, int event, bool public_based, int error) = 0;
    virtual QString name() = 0;
};

// Data-kind masks: kind 0 user 0x1, 1 group 0x2, 2 device 0x4, 3 ownership
// 0x8, 4 all kinds 0x7fffffff. A kind outside 0 to 4 adds nothing and is in
// no mask.
int addDataTypeToMask(int kind, int mask);
bool maskHasDataType(int mask, int kind);
