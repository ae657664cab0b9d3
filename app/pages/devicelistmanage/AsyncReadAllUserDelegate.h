#pragma once

#include "server/StorageAccessHelper.h"

#include <QPointer>

class devicelistmanage;

namespace _devicelistmanage {

// Completion of the owner read: fills the page's two owner lists.
class AsyncReadAllUserDelegate : public StorageAccessHelper::AsyncResult::FinishedDelegate
{
public:
    explicit AsyncReadAllUserDelegate(devicelistmanage *page);
    void onFinished(StorageAccessHelper::AsyncResult *result) override;

private:
    // The page may be gone by the time the queue answers.
    QPointer<devicelistmanage> m_page;
};

}
