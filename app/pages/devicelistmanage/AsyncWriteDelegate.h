#pragma once

#include "server/StorageAccessHelper.h"

#include <QPointer>

class ToastDelegate;

namespace _devicelistmanage {

// Completion of an import's write. The progress comes from the session's
// events; this gives the verdict (ImportVerdict), or "Fail" for a failure
// that left no code per record and that the session's texts do not tell.
// The final text stays on the status line until the next message.
class AsyncWriteDelegate : public StorageAccessHelper::AsyncResult::FinishedDelegate
{
public:
    // records: each record written, in item order.
    AsyncWriteDelegate(ToastDelegate *toast, const DataObjList &records);
    void onFinished(StorageAccessHelper::AsyncResult *result) override;

private:
    QPointer<ToastDelegate> m_toast;
    DataObjList m_records;
};

}
