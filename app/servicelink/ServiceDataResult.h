#pragma once

#include "app/servicelink/InternalResult.h"

#include "model/DataSetItem.h"

class ServiceHandler;

namespace __SequentialStorageAccessHelper {

// The queue step that fetches the changes other sessions made, so that the
// pages refresh: its session records carry the refresh hints.
class ServiceDataResult : public InternalResult
{
public:
    ServiceDataResult(ServiceHandler *link, const QString &hints);
    void run() override;

private:
    static void _fetched(void *self, int status, const DataSetItemList *records);

    ServiceHandler *m_link;
};

}
