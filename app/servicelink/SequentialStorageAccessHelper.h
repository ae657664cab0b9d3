#pragma once

#include "app/servicelink/SequentialStorageAccessHelperBase.h"

namespace __SequentialStorageAccessHelper {
class InternalResult;
}

// The pages' storage helper: each operation turns the request, with the
// helper's session hints, into a result on the process-wide queue and
// returns it at once. Read its status right away: 0 queued, -14 refused (an
// exclusive item is queued, running or still current), -9 refused for
// lack of credentials; a refused result never runs and is never called
// back. On 0, store a FinishedDelegate in the result: it is called once,
// from the event loop, never inside the call. GUI thread only.
//
// Only the private user's own operations (the user list for the login, the
// power user's creation, deleting users with their data) run without the
// caller's credentials.
class SequentialStorageAccessHelper : public SequentialStorageAccessHelperBase
{
public:
    bool isPublicBased() override { return true; }

    pAsyncResult AuthAndReadAsync(const UserCredentialPair &credentials,
                                  const DataGetRequest &request, bool publicBased,
                                  const DataFilter *filter, const QString &token,
                                  bool checkAccess) override;
    // The caller's own user record.
    pAsyncResult AuthAndGetUserDataAsync(const UserCredentialPair &credentials) override;
    pAsyncResult AuthAndWriteAsync(const UserCredentialPair &credentials,
                                   const QList<DataSetItem> &items, bool publicBased,
                                   const QString &token, bool checkAccess) override;
    pAsyncResult AuthAndDeleteAllAsync(const UserCredentialPair &credentials, const QString &token,
                                       bool checkAccess) override;

    pAsyncResult readAsPrivateUser(const DataFilter *filter) override;
    pAsyncResult readUserAsPrivateUser(const QString &name) override;
    pAsyncResult deleteUser(const QString &name) override;
    pAsyncResult DeleteUserAndAllData(const QStringList &names) override;
    pAsyncResult createPowerUser(const QString &name, const QString &password) override;
    pAsyncResult readPowerUser() override;

private:
    using pInternalResult = QSharedPointer<__SequentialStorageAccessHelper::InternalResult>;

    // Queues the item, unless it needs the caller's credentials and has none.
    pAsyncResult _enqueue(const pInternalResult &item, bool needsCredentials = true);
};
