#pragma once

#include "server/StorageAccessHelper.h"

#include <QPointer>

class usermanage;

namespace _usermanage {

// Completion of a delete: removes the rows of the users that were deleted
// and names those that were not.
class DeleteUserDelegate : public StorageAccessHelper::AsyncResult::FinishedDelegate
{
public:
    DeleteUserDelegate(usermanage *page, const QList<pDataObj> &records)
        : m_page(page), m_records(records)
    {
    }
    void onFinished(StorageAccessHelper::AsyncResult *result) override;

private:
    QPointer<usermanage> m_page;
    QList<pDataObj> m_records;
};

}
