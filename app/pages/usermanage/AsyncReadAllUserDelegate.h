#pragma once

#include "server/StorageAccessHelper.h"

#include <QPointer>

class usermanage;

namespace _usermanage {

// Completion of the page's reload: fills the table from the user list.
class AsyncReadAllUserDelegate : public StorageAccessHelper::AsyncResult::FinishedDelegate
{
public:
    explicit AsyncReadAllUserDelegate(usermanage *page) : m_page(page) {}
    void onFinished(StorageAccessHelper::AsyncResult *result) override;

private:
    QPointer<usermanage> m_page;
};

}
