#pragma once

#include "server/StorageAccessHelper.h"

#include <QPointer>

class usermanage;

namespace _usermanage {

// Completion of a create: appends the new account's row without a reload.
class CreateUserDelegate : public StorageAccessHelper::AsyncResult::FinishedDelegate
{
public:
    CreateUserDelegate(usermanage *page, const pDataObj &record) : m_page(page), m_record(record) {}
    void onFinished(StorageAccessHelper::AsyncResult *result) override;

private:
    QPointer<usermanage> m_page;
    pDataObj m_record;
};

}
