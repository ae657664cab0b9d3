#pragma once

#include "server/StorageAccessHelper.h"

namespace _usermanage {

// Completion of a user update. It holds the record written and reaches the
// page, if there still is one, through usermanage::current(): a stored
// update shows in its row (in service mode no storage event tells the
// page), a failed one reloads the page.
class AsyncWriteUserDelegate : public StorageAccessHelper::AsyncResult::FinishedDelegate
{
public:
    explicit AsyncWriteUserDelegate(const pDataObj &written) : m_written(written) {}
    void onFinished(StorageAccessHelper::AsyncResult *result) override;

private:
    pDataObj m_written;
};

}
