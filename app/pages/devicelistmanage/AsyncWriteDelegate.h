#pragma once

#include "server/StorageAccessHelper.h"

#include <QPointer>

class ToastDelegate;

namespace _devicelistmanage {

// Completion of an import's write. The progress comes from the session's
// events; this gives the verdict (see verdictText), or "Fail" for a
// failure the session's texts do not tell.
class AsyncWriteDelegate : public StorageAccessHelper::AsyncResult::FinishedDelegate
{
public:
    explicit AsyncWriteDelegate(ToastDelegate *toast);
    void onFinished(StorageAccessHelper::AsyncResult *result) override;

    // The final text for the items' result codes: "Success", noting the
    // items that existed already (storage leaves them as they are), or the
    // number of items refused.
    static QString verdictText(const QList<int> &codes);

private:
    struct Outcome
    {
        int failed = 0;
        int existing = 0;
    };
    static Outcome outcomeOf(const QList<int> &codes);

    QPointer<ToastDelegate> m_toast;
};

}
