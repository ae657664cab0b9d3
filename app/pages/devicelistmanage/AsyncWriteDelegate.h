#pragma once

#include "app/pages/devicelistmanage/StoredNames.h"
#include "server/StorageAccessHelper.h"

#include <QPointer>
#include <QSharedPointer>

class ToastDelegate;

namespace _devicelistmanage {

// Completion of an import's write. The progress comes from the session's
// events; this gives the verdict (ImportVerdict), or "Fail" for a failure
// that left no code per record and that the session's texts do not tell.
// The final text stays on the status line until the next message.
class AsyncWriteDelegate : public StorageAccessHelper::AsyncResult::FinishedDelegate
{
public:
    // records: each record written, in item order; before: the owner's
    // names storage held, filled by a read queued ahead of the write.
    AsyncWriteDelegate(ToastDelegate *toast, const DataObjList &records,
                       const QSharedPointer<const StoredNames> &before);
    void onFinished(StorageAccessHelper::AsyncResult *result) override;

private:
    QPointer<ToastDelegate> m_toast;
    DataObjList m_records;
    QSharedPointer<const StoredNames> m_before;
};

}
