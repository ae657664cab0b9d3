#include "server/InternalHelperEventSender.h"

namespace __HelperEventHandler {

InternalHelperEventSender::InternalHelperEventSender()
{
    // Queued delivery copies the record pointer by its registered name.
    registerDataObjMetaType();
}

}
