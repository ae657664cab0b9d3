#pragma once

#include "app/servicelink/InternalResult.h"

#include "model/DataFilter.h"
#include "model/DataGetRequest.h"
#include "storageaccess/DataStorageAccess.h"

namespace __SequentialStorageAccessHelper {

// A queued authenticated read: the read selector (kind and attribute), the
// data it works on (shared or the user's own) and a filter; the records
// read, in the order received.
class ReadResult : public InternalResult
{
public:
    explicit ReadResult(const QString &hints,
                        const StorageAccessOpt &opt = StorageAccessHelper::OptAuthAndRead());

    QList<pDataObj> *readRecords() override { return &records; }
    void run() override;

    DataGetRequest request{-1, QString()};
    bool publicBased = false;
    DataFilter filter;
    QList<pDataObj> records;

private:
    void _runLocal();
    void _runRemote();
    // Queues the read on the storage access; its queue status.
    int _queueRead(DataStorageAccess &access);
    static void _onAccessFinished(void *self, const DataGetRequest &request, int status);

    // The link's access context the read went out on; it lives as long as
    // the process.
    DataStorageAccess::AccessCtx *m_ctx = nullptr;
};

}
