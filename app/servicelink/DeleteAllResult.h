#pragma once

#include "app/servicelink/WriteResult.h"

namespace __SequentialStorageAccessHelper {

// A queued delete of all the caller's own groups, devices and ownerships.
class DeleteAllResult : public WriteResult
{
public:
    explicit DeleteAllResult(const QString &hints);

protected:
    int runLocal(LocalStorageAccessHelper &helper) override;
    int queueRemote(DataStorageAccess &access) override;
    int remoteTimeout() const override;
    bool sessionPublicBased() const override { return false; }
    bool userBased() const override { return true; }
    int dataCount() const override { return -1; }
};

}
