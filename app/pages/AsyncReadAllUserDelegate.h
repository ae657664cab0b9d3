#pragma once

#include "server/StorageAccessHelper.h"

#include <QPointer>

class devicelistmanager;

namespace _devicelistmanager {

// Completion of the owner-list reload; reloads the page after it when asked.
class AsyncReadAllUserDelegate : public StorageAccessHelper::AsyncResult::FinishedDelegate
{
public:
    explicit AsyncReadAllUserDelegate(devicelistmanager *page, bool initAfter);
    void onFinished(StorageAccessHelper::AsyncResult *result) override;

private:
    // The page may be gone by the time the queue answers.
    QPointer<devicelistmanager> m_page;
    bool m_initAfter;
};

}
