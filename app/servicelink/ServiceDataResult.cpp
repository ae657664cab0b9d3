/*
 * A queue step that opens a session, reports it read with its refresh hints, asks the link for the
 * changed data, and closes the session when the link answers or when the request could not be
 * sent.
 */
#include "app/servicelink/ServiceDataResult.h"

#include "app/servicelink/ServiceHandler.h"

namespace __SequentialStorageAccessHelper {

ServiceDataResult::ServiceDataResult(ServiceHandler *link, const QString &hints)
    : InternalResult(StorageAccessHelper::OptReserved(), hints), m_link(link)
{
}

void ServiceDataResult::run()
{
    pAccessSessionData start;
    // Nothing more is done when the session does not open.
    if (openSession(&start) < 0)
        return;
    notifySessionRead(start, true, 0);
    // This object is the callback's context; the link answers once, on failure too.
    const int sent = m_link->requestDiffData({&ServiceDataResult::_fetched, this});
    // A negative value means no request went out, so no callback will close the session; it is
    // closed here instead.
    if (sent < 0) {
        status = sent;
        closeSession(true, true);
    }
}

// The records themselves are not used: the pages reload what they show.
void ServiceDataResult::_fetched(void *self, int status, const DataSetItemList *)
{
    auto *result = static_cast<ServiceDataResult *>(self);
    result->status = status;
    result->closeSession(true, true);
}

}
