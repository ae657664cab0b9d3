/*
 * Turns each page operation into a typed queue item. The public methods fill a read, user read,
 * write or deletion result with the helper's customData hints, the credentials, token and policy
 * flag. They pass it to _enqueue, which refuses it with NoSessionUser when credentials are needed
 * and missing, and otherwise hands it to the process-wide queue. The private-user operations take
 * PrivateUserCredentials and the system token instead of the caller's. The same result object is
 * returned at once, before anything runs.
 */
#include "app/servicelink/SequentialStorageAccessHelper.h"

#include "app/servicelink/DeleteAllResult.h"
#include "app/servicelink/DeleteUserAndAllDataResult.h"
#include "app/servicelink/GetUserResult.h"
#include "app/servicelink/ReadResult.h"
#include "app/servicelink/SequentialQueue.h"
#include "app/servicelink/ServiceDataDelegate.h"
#include "app/servicelink/WriteResult.h"

#include "model/StatusCodes.h"
#include "model/UserProfileParam.h"
#include "server/PrivateUserCredentials.h"
#include "server/SessionTokens.h"

using namespace __SequentialStorageAccessHelper;

namespace {
// The user class of a power user; createPowerUser writes it and readPowerUser filters on it, so
// the two always match.
const char kPowerUserClass[] = "99";
const char kPowerUserDescription[] = "This user has management privilidges.";

// The queue hears the service link's events before anyone else: the
// delegate is registered while the program loads.
[[maybe_unused]] const bool g_serviceDelegateRegistered = [] {
    // Ownership passes to the link, whose private state deletes its delegates when it is
    // destroyed.
    ServiceHandler::instance()->addEventDelegate(new ServiceDataDelegate);
    return true;
}();

// Fills a read to run as the private user on its own data with the system token, policy check on;
// a null filter keeps the result's default filter.
QSharedPointer<ReadResult> privateRead(QSharedPointer<ReadResult> read, const DataGetRequest &request,
                                       const DataFilter *filter)
{
    read->credentials = PrivateUserCredentials();
    read->request = request;
    read->publicBased = false;
    if (filter)
        read->filter = *filter;
    read->token = systemToken();
    read->checkPolicy = true;
    return read;
}
}

StorageAccessHelper::pAsyncResult SequentialStorageAccessHelper::_enqueue(const pInternalResult &item,
                                                                          bool needsCredentials)
{
    // Both parts must be non-empty: a user name with an empty credential is refused too, and the
    // item is returned without being queued.
    if (needsCredentials
        && (item->credentials.userName.isEmpty() || item->credentials.credential.isEmpty())) {
        item->status = StorageStatus::NoSessionUser;
        return item;
    }
    SequentialQueue::instance().enqueueAndProcess(item);
    return item;
}

StorageAccessHelper::pAsyncResult
SequentialStorageAccessHelper::AuthAndReadAsync(const UserCredentialPair &credentials,
                                                const DataGetRequest &request, bool publicBased,
                                                const DataFilter *filter, const QString &token,
                                                bool checkAccess)
{
    // The helper's customData becomes the result's session hints.
    auto read = QSharedPointer<ReadResult>::create(customData);
    read->credentials = credentials;
    read->request = request;
    read->publicBased = publicBased;
    // Copied, so the caller's filter need not outlive the call.
    if (filter)
        read->filter = *filter;
    read->token = token;
    read->checkPolicy = checkAccess;
    return _enqueue(read);
}

StorageAccessHelper::pAsyncResult
SequentialStorageAccessHelper::AuthAndGetUserDataAsync(const UserCredentialPair &credentials)
{
    auto read = QSharedPointer<GetUserResult>::create(customData);
    read->credentials = credentials;
    // The read names the caller's own user and is always made with publicBased true.
    read->request = DataGetRequest{DataGet::RU, credentials.userName};
    read->publicBased = true;
    read->checkPolicy = true;
    return _enqueue(read);
}

StorageAccessHelper::pAsyncResult
SequentialStorageAccessHelper::AuthAndWriteAsync(const UserCredentialPair &credentials,
                                                 const QList<DataSetItem> &items, bool publicBased,
                                                 const QString &token, bool checkAccess)
{
    auto write = QSharedPointer<WriteResult>::create(customData);
    write->credentials = credentials;
    // The items are copied into the result; the write itself runs later from the queue.
    write->items = items;
    write->publicBased = publicBased;
    write->token = token;
    write->checkPolicy = checkAccess;
    return _enqueue(write);
}

StorageAccessHelper::pAsyncResult
SequentialStorageAccessHelper::AuthAndDeleteAllAsync(const UserCredentialPair &credentials,
                                                     const QString &token, bool checkAccess)
{
    auto deletion = QSharedPointer<DeleteAllResult>::create(customData);
    deletion->credentials = credentials;
    deletion->token = token;
    deletion->checkPolicy = checkAccess;
    return _enqueue(deletion);
}

StorageAccessHelper::pAsyncResult SequentialStorageAccessHelper::readAsPrivateUser(const DataFilter *filter)
{
    auto read = QSharedPointer<ReadResult>::create(customData);
    // RUALL through the optional filter, with the private user's credentials instead of the
    // caller's.
    return _enqueue(privateRead(read, DataGetRequest{DataGet::RUALL, QString()}, filter));
}

StorageAccessHelper::pAsyncResult SequentialStorageAccessHelper::readUserAsPrivateUser(const QString &name)
{
    auto read = QSharedPointer<GetUserResult>::create(customData);
    // RU for the given name, unfiltered, as the private user.
    return _enqueue(privateRead(read, DataGetRequest{DataGet::RU, name}, nullptr));
}

StorageAccessHelper::pAsyncResult SequentialStorageAccessHelper::deleteUser(const QString &name)
{
    // A one-name list through the same deletion item.
    return DeleteUserAndAllData(QStringList{name});
}

// Runs as the private user: the service link and the local storage make
// the deletion with its credentials.
StorageAccessHelper::pAsyncResult SequentialStorageAccessHelper::DeleteUserAndAllData(const QStringList &names)
{
    auto deletion = QSharedPointer<DeleteUserAndAllDataResult>::create(customData);
    deletion->names = names;
    // No credential check, since this item carries no caller credentials.
    return _enqueue(deletion, false);
}

StorageAccessHelper::pAsyncResult SequentialStorageAccessHelper::createPowerUser(const QString &name,
                                                                                 const QString &password)
{
    auto user = QSharedPointer<UserData>::create();
    user->setValue(UserData::e_user_name, name);
    user->setValue(UserData::e_credential, password);
    user->setValue(UserData::e_user_class, QString::fromLatin1(kPowerUserClass));
    user->setValue(UserData::e_login_info, QStringLiteral("Local User"));
    UserProfileParam profile;
    profile.setValue(UserProfileParam::e_Description, QString::fromLatin1(kPowerUserDescription));
    // The profile is stored in the user record as its string form.
    user->setValue(UserData::e_profile, profile.toString(true));

    auto write = QSharedPointer<WriteResult>::create(customData);
    write->credentials = PrivateUserCredentials();
    write->items = {DataSetItem{DataSet::e_createUser, user}};
    write->publicBased = false;
    write->token = systemToken();
    // The policy check is off for this creation, unlike the private user's reads.
    write->checkPolicy = false;
    // Still goes through the credential check: the private user's name and credential must both be
    // non-empty or the creation is refused.
    return _enqueue(write);
}

StorageAccessHelper::pAsyncResult SequentialStorageAccessHelper::readPowerUser()
{
    // Only users whose class equals kPowerUserClass; the read then runs like readAsPrivateUser.
    const DataFilter filter{DataFilter::e_userClass, DataFilter::e_include,
                            {QString::fromLatin1(kPowerUserClass)}};
    return readAsPrivateUser(&filter);
}
