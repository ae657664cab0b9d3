#pragma once

#include "server/StorageAccessHelper.h"

#include <QPointer>

class ToastDelegate;

namespace _devicelistmanage {

// Completion of an import's write. The progress comes from the session's
// events; this gives the verdict: "Success", the number of refused items,
// or "Fail" for a failure the session's texts do not tell.
class AsyncWriteDelegate : public StorageAccessHelper::AsyncResult::FinishedDelegate
{
public:
    explicit AsyncWriteDelegate(ToastDelegate *toast);
    void onFinished(StorageAccessHelper::AsyncResult *result) override;

    // The items that storage refused, by their result codes.
    static int failedItems(const QList<int> &codes);

private:
    QPointer<ToastDelegate> m_toast;
};

}
