/*
 * Routes the storage access's write and read callbacks back to this object so that both add their
 * codes to one shared results list.
 */
#include "server/LocalStorageAccessWrapper.h"

#include "common/CallbackPair.h"

namespace __LocalStorageAccessHelper {

LocalStorageAccessWrapper::LocalStorageAccessWrapper()
{
    accessCtx()->setDataWrittenCallback(
        {&memberCallback<&LocalStorageAccessWrapper::appendResults>, this});
    accessCtx()->setResultCallback({&memberCallback<&LocalStorageAccessWrapper::appendResult>, this});
}

void LocalStorageAccessWrapper::appendResults(const DataSetItemList &, const QList<int> &codes)
{
    // A write batch adds all its item codes at once, in the order the batch gives them.
    results += codes;
}

void LocalStorageAccessWrapper::appendResult(const DataGetRequest &, int code)
{
    results.append(code);
}

}
