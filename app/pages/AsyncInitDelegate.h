#pragma once

#include "server/StorageAccessHelper.h"

#include <QPointer>

class devicelistmanager;

namespace _devicelistmanager {

// Completion of the page's full reload: fills both tables.
class AsyncInitDelegate : public StorageAccessHelper::AsyncResult::FinishedDelegate
{
public:
    explicit AsyncInitDelegate(devicelistmanager *page);
    void onFinished(StorageAccessHelper::AsyncResult *result) override;

private:
    // The page may be gone by the time the queue answers.
    QPointer<devicelistmanager> m_page;
};

}
