#pragma once

#include "server/StorageAccessHelper.h"

namespace _usermanage {

// Completion of a user update. It holds nothing: it reaches the page, if
// there still is one, through usermanage::current().
class AsyncWriteUserDelegate : public StorageAccessHelper::AsyncResult::FinishedDelegate
{
public:
    void onFinished(StorageAccessHelper::AsyncResult *result) override;
};

}
