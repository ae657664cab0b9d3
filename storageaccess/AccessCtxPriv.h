#pragma once

#include "model/DataFilter.h"
#include "model/DataGetRequest.h"
#include "model/DataSetItem.h"
#include "model/UserData.h"
#include "storageaccess/AuthRequest.h"
#include "storageaccess/DataStorageAccess.h"

#include <QList>
#include <QSharedPointer>

// The private record of an access context: what the front end queued, what
// the reads produced, the session user and the caller's settings.
struct AccessCtxPriv
{
    using AccessCtx = DataStorageAccess::AccessCtx;

    DataGetRequestList readRequests;
    QList<DataObjList> readResults;
    QList<DataSetItemList> writeBatches;
    AuthRequestList authRequests;
    QSharedPointer<UserData> sessionUser;
    AccessCtx::ResultCallback resultCallback;
    AccessCtx::DataWrittenCallback dataWrittenCallback;
    AccessCtx::ItemWrittenCallback itemWrittenCallback;
    bool userBased = true;
    DataFilter filter;
};
