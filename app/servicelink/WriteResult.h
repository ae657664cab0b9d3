#pragma once

#include "app/servicelink/InternalResult.h"

#include "storageaccess/DataStorageAccess.h"

#include <QMultiHash>

class LocalStorageAccessHelper;

namespace __SequentialStorageAccessHelper {

// A queued authenticated write of data-set items; the per-item codes in
// item order. In service mode the access context may send the items in
// several requests, in an order of its own: the item ends once, when every
// item has its code, each code in its item's place.
class WriteResult : public InternalResult
{
public:
    explicit WriteResult(const QString &hints,
                         const StorageAccessOpt &opt = StorageAccessHelper::OptAuthAndWrite());

    QList<int> *writtenResults() override { return &codes; }
    void run() override;

    QList<DataSetItem> items;
    bool publicBased = false;
    QList<int> codes;

protected:
    // The time-out of deletions, as of reads.
    static constexpr int kDeleteTimeout = 10000;

    virtual int runLocal(LocalStorageAccessHelper &helper);
    // Queues the work on the storage access; its queue status.
    virtual int queueRemote(DataStorageAccess &access);
    // The request time-out in milliseconds; negative for the default.
    virtual int remoteTimeout() const;
    // The public flag of the session records.
    virtual bool sessionPublicBased() const { return publicBased; }
    // Whether the work is on the caller's own data.
    virtual bool userBased() const { return !publicBased; }
    // The Start record's DataCount; negative for none.
    virtual int dataCount() const { return int(items.size()); }

private:
    void _runRemote();
    static void _onDataWritten(void *self, const DataSetItemList &items, const QList<int> &codes);
    // Puts the code at the place of the first unanswered item of that record.
    void _placeCode(const DataObj *record, int code);
    void _complete();

    // The places of the records sent that have no code yet, by record.
    QMultiHash<const DataObj *, qsizetype> m_unanswered;
    qsizetype m_expected = 0;
    qsizetype m_answered = 0;
};

}
