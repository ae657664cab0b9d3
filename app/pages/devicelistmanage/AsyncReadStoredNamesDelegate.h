#pragma once

#include "app/pages/devicelistmanage/StoredNames.h"
#include "server/StorageAccessHelper.h"

#include <QSharedPointer>

namespace _devicelistmanage {

// Completion of the read of the owner's data that goes before an import
// with memberships: fills the names the import's verdict is judged by. A
// read that failed leaves them unknown.
class AsyncReadStoredNamesDelegate : public StorageAccessHelper::AsyncResult::FinishedDelegate
{
public:
    explicit AsyncReadStoredNamesDelegate(const QSharedPointer<StoredNames> &names);
    void onFinished(StorageAccessHelper::AsyncResult *result) override;

private:
    QSharedPointer<StoredNames> m_names;
};

}
