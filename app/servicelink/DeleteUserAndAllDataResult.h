#pragma once

#include "app/servicelink/WriteResult.h"

#include <QStringList>

namespace __SequentialStorageAccessHelper {

// A queued deletion of users with all their data, made as the private user.
class DeleteUserAndAllDataResult : public WriteResult
{
public:
    explicit DeleteUserAndAllDataResult(const QString &hints);

    QStringList names;

protected:
    int runLocal(LocalStorageAccessHelper &helper) override;
    int queueRemote(DataStorageAccess &access) override;
    int remoteTimeout() const override;
    bool sessionPublicBased() const override { return false; }
    bool userBased() const override { return true; }
    int dataCount() const override { return int(names.size()); }
};

}
