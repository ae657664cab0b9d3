/*
 * Runs a queued read. Local mode calls the local helper synchronously. Service mode makes an
 * asynchronous remote read inside the item's own session; its callback collects the records and
 * closes the session as a read.
 */
#include "app/servicelink/ReadResult.h"

#include "app/servicelink/SequentialQueue.h"
#include "app/servicelink/ServiceHandler.h"

#include "model/StatusCodes.h"
#include "restclient/RemoteStorageAccess.h"
#include "server/LocalStorageAccessHelper.h"

namespace __SequentialStorageAccessHelper {

namespace {
constexpr int kReadTimeout = 10000;
}

ReadResult::ReadResult(const QString &hints, const StorageAccessOpt &opt)
    : InternalResult(opt, hints)
{
}

void ReadResult::run()
{
    if (ServiceHandler::isRemoteMode())
        _runRemote();
    else
        _runLocal();
}

void ReadResult::_runLocal()
{
    LocalStorageAccessHelper *helper = SequentialQueue::instance().localHelper();
    // The helper comes from the queue, so each item sets its own hints before it reads.
    helper->customData = customData;
    finish(helper->AuthAndRead(credentials, request, publicBased, &records, &filter, token,
                               checkPolicy));
}

void ReadResult::_runRemote()
{
    pAccessSessionData start;
    RemoteStorageAccess *access = prepareRemote(kReadTimeout, &start);
    if (!access)
        return;
    DataStorageAccess::AccessCtx *ctx = access->accessCtx();
    // The context is kept for the callback, which receives only this pointer.
    m_ctx = ctx;
    access->setAuthenticateUserData(credentialsRecord());
    ctx->setResultCallback({&ReadResult::_onAccessFinished, this});
    // This clears any written callback an earlier item left on the context.
    ctx->setDataWrittenCallback({});
    ctx->setUserBased(!publicBased);
    // Records another item left unread are not this read's.
    DataObjList stale;
    while (ctx->hasResult())
        ctx->takeResult(stale);
    notifySessionRead(start, publicBased, 0);
    const int queued = _queueRead(*access);
    // A refused request still closes the session it opened, so the End record goes out with the
    // status.
    if (queued != 0) {
        status = queued;
        closeSession(true, publicBased);
        return;
    }
    ctx->execute(0);
}

int ReadResult::_queueRead(DataStorageAccess &access)
{
    DataStorageAccess::AccessCtx *ctx = access.accessCtx();
    switch (request.opt) {
    case DataGet::RU:
        return access.readUser(request.argument);
    case DataGet::RUALL:
        ctx->setFilter(filter);
        return access.readAllUsers();
    case DataGet::RALL:
        ctx->setFilter(filter);
        return access.readAllData();
    default:
        // Any other option is not a read this item can make.
        return StorageStatus::Failed;
    }
}

void ReadResult::_onAccessFinished(void *self, const DataGetRequest &, int status)
{
    auto *result = static_cast<ReadResult *>(self);
    DataStorageAccess::AccessCtx *ctx = result->m_ctx;
    if (status == 0) {
        // Records are taken only on success. A take that fails is skipped, and the remaining
        // results are still taken.
        while (ctx->hasResult()) {
            DataObjList records;
            if (ctx->takeResult(records) == 0)
                result->records += records;
        }
    }
    result->status = status;
    result->closeSession(true, result->publicBased);
}

}
