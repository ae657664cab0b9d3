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
// The write batches queued in the context and not sent yet; null without any.
const QList<DataSetItemList> *queuedBatches(DataStorageAccess::AccessCtx *ctx)
{
    const auto *internal = dynamic_cast<InternalAccessCtx *>(ctx);
    return internal && internal->priv() ? &internal->priv()->writeBatches : nullptr;
}

// The records of the batches queued in the context from batch `first` on,
// in queue order.
QList<const DataObj *> queuedRecords(DataStorageAccess::AccessCtx *ctx, qsizetype first)
{
    QList<const DataObj *> records;
    const QList<DataSetItemList> *batches = queuedBatches(ctx);
    for (qsizetype at = first; batches && at < batches->size(); ++at) {
        for (const DataSetItem &item : batches->at(at))
            records.append(item.data.get());
    }
    return records;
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
    // Writing a data set appends whole batches, so those from here on are this write's.
    const QList<DataSetItemList> *batches = queuedBatches(ctx);
    const qsizetype before = batches ? batches->size() : 0;
    const int queued = queueRemote(*access);
    const QList<const DataObj *> sent = queuedRecords(ctx, before);
    m_expected = sent.size();
    codes = QList<int>(m_expected, StorageStatus::Failed);
    // Inserted last item first: find() gives the most recently inserted
    // place of a record, so each record's places come out in item order.
    m_unanswered.clear();
    m_unanswered.reserve(m_expected);
    for (qsizetype at = m_expected - 1; at >= 0; --at)
        m_unanswered.insert(sent.at(at), at);
    notifySessionWritten(start, sessionPublicBased(), 0);
    if (queued != 0 || m_expected <= 0) {
        codes.clear();
        status = queued;
        closeSession(false, sessionPublicBased());
        return;
    }
    ctx->execute(0);
}

// The context sends the items in batches of its own making (users first,
// related items together) and answers batch by batch: each code goes back
// to the place of its item.
void WriteResult::_onDataWritten(void *self, const DataSetItemList &items, const QList<int> &codes)
{
    auto *result = static_cast<WriteResult *>(self);
    for (qsizetype i = 0; i < items.size(); ++i)
        result->_placeCode(items.at(i).data.get(), codes.value(i, StorageStatus::Failed));
    result->m_answered += items.size();
    if (result->m_answered >= result->m_expected)
        result->_complete();
}

void WriteResult::_placeCode(const DataObj *record, int code)
{
    const auto place = m_unanswered.find(record);
    if (place == m_unanswered.end())
        return;
    codes[place.value()] = code;
    m_unanswered.erase(place);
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
