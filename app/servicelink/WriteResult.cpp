#include "app/servicelink/WriteResult.h"

#include "app/servicelink/SequentialQueue.h"
#include "app/servicelink/ServiceHandler.h"

#include "model/AccessSessionData.h"
#include "model/StatusCodes.h"
#include "restclient/RemoteStorageAccess.h"
#include "server/LocalStorageAccessHelper.h"
#include "storageaccess/AccessCtxPriv.h"
#include "storageaccess/InternalAccessCtx.h"

namespace __SequentialStorageAccessHelper {

namespace {
// The items queued in the context and not sent yet.
qsizetype queuedItems(DataStorageAccess::AccessCtx *ctx)
{
    const auto *internal = dynamic_cast<InternalAccessCtx *>(ctx);
    if (!internal || !internal->priv())
        return 0;
    qsizetype n = 0;
    for (const DataSetItemList &batch : internal->priv()->writeBatches)
        n += batch.size();
    return n;
}
}

WriteResult::WriteResult(const QString &hints, const StorageAccessOpt &opt)
    : InternalResult(opt, hints)
{
}

void WriteResult::run()
{
    if (ServiceHandler::isRemoteMode()) {
        _runRemote();
        return;
    }
    LocalStorageAccessHelper *helper = SequentialQueue::instance().localHelper();
    helper->customData = customData;
    finish(runLocal(*helper));
}

int WriteResult::runLocal(LocalStorageAccessHelper &helper)
{
    return helper.AuthAndWrite(credentials, items, publicBased, &codes, token, checkPolicy);
}

int WriteResult::queueRemote(DataStorageAccess &access)
{
    return access.writeDataSet(items);
}

// A hint that is no number means the default, as an absent one does.
int WriteResult::remoteTimeout() const
{
    const QString hint = StorageAccessHelper::SessionCustomData(customData)
                             .value(StorageAccessHelper::SessionCustomData::e_RequestTimeoutHint);
    bool ok = false;
    const int timeout = hint.trimmed().toInt(&ok, 10);
    return ok ? timeout : -1;
}

void WriteResult::_runRemote()
{
    pAccessSessionData start;
    RemoteStorageAccess *access = prepareRemote(remoteTimeout(), &start);
    if (!access)
        return;
    DataStorageAccess::AccessCtx *ctx = access->accessCtx();
    if (dataCount() >= 0 && start)
        start->setValue(AccessSessionData::e_DataCount, QString::number(dataCount()));
    access->setAuthenticateUserData(credentialsRecord());
    ctx->setDataWrittenCallback({&WriteResult::_onDataWritten, this});
    ctx->setResultCallback({});
    ctx->setUserBased(userBased());
    const qsizetype before = queuedItems(ctx);
    const int queued = queueRemote(*access);
    m_expected = queuedItems(ctx) - before;
    notifySessionWritten(start, sessionPublicBased(), 0);
    if (queued != 0 || m_expected <= 0) {
        status = queued;
        closeSession(false, sessionPublicBased());
        return;
    }
    ctx->execute(0);
}

void WriteResult::_onDataWritten(void *self, const DataSetItemList &items, const QList<int> &codes)
{
    auto *result = static_cast<WriteResult *>(self);
    result->codes += codes;
    result->m_answered += items.size();
    if (result->m_answered >= result->m_expected)
        result->_complete();
}

void WriteResult::_complete()
{
    status = StorageStatus::Success;
    for (int code : std::as_const(codes)) {
        if (code < 0) {
            status = code;
            break;
        }
    }
    closeSession(false, sessionPublicBased());
}

}
