#pragma once

#include "server/StorageAccessHelper.h"

#include <QPointer>

class devicelistmanager;

namespace _devicelistmanager {

// Completion of a device-table reload.
class AsyncRefreshDevListDelegate : public StorageAccessHelper::AsyncResult::FinishedDelegate
{
public:
    explicit AsyncRefreshDevListDelegate(devicelistmanager *page);
    void onFinished(StorageAccessHelper::AsyncResult *result) override;

private:
    // The page may be gone by the time the queue answers.
    QPointer<devicelistmanager> m_page;
};

}
