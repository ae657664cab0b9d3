/*
 * The base helper runs nothing: each synchronous operation returns Failed and each asynchronous
 * one returns a null result, so only a subclass that overrides an operation runs it. The file also
 * reads the session hints out of the customData text and fires an asynchronous result's completion
 * exactly once.
 */
#include "server/StorageAccessHelper.h"

#include "model/StatusCodes.h"

namespace {
// The comparison is case-sensitive, so "true" or "1" reads as an unset hint.
const QString kTrue = QStringLiteral("True");
}

StorageAccessHelper::AsyncResult::~AsyncResult() = default;

void StorageAccessHelper::AsyncResult::notifyFinished()
{
    if (m_finished)
        return;
    // The flag is set before either listener runs. A listener that calls notifyFinished again
    // therefore returns at once instead of firing twice.
    m_finished = true;
    // The plain callback pair runs before the owned delegate, and either of them may be unset.
    if (finishedCallback.function)
        finishedCallback.function(finishedCallback.data, this);
    if (finishedDelegate)
        finishedDelegate->onFinished(this);
}

StorageAccessHelper::SessionCustomData::SessionCustomData(const QString &text)
    : SessionCustomDataBase(text)
{
}

QString StorageAccessHelper::SessionCustomData::keyName(int number) const
{
    // The order must match the key numbers, because each name is found by its key's position;
    // e_CheckDirtnessHint, which is 2, gives "CheckDirtnessHint".
    static const char *const names[] = {
        "SourceHint",       "DestinationHint",     "CheckDirtnessHint",     "SessionErrorHint",
        "RefreshUserListHint", "RefreshDeviceListHint", "RequestTimeoutHint", "SessionExclusiveHint",
    };
    // A negative number, or one of 8 or more, gives an empty name instead of reading past the
    // array.
    return number >= 0 && number < 8 ? QString::fromLatin1(names[number]) : QString();
}

bool StorageAccessHelper::SessionCustomData::hasSessionError() const
{
    return value(e_SessionErrorHint) == kTrue;
}

bool StorageAccessHelper::SessionCustomData::refreshUserListRequested() const
{
    return value(e_RefreshUserListHint) == kTrue;
}

bool StorageAccessHelper::SessionCustomData::refreshDeviceListRequested() const
{
    return value(e_RefreshDeviceListHint) == kTrue;
}

bool StorageAccessHelper::SessionCustomData::checkDirtnessRequested() const
{
    return value(e_CheckDirtnessHint) == kTrue;
}

void StorageAccessHelper::SessionCustomData::setCheckDirtness()
{
    setValue(e_CheckDirtnessHint, kTrue);
}

// The out-lists are left untouched, so callers get no records or codes.
int StorageAccessHelper::AuthAndRead(const UserCredentialPair &, const DataGetRequest &, bool,
                                     QList<pDataObj> *, const DataFilter *, const QString &, bool)
{
    return StorageStatus::Failed;
}

int StorageAccessHelper::AuthAndGetUserData(const UserCredentialPair &, pDataObj *)
{
    return StorageStatus::Failed;
}

int StorageAccessHelper::AuthAndWrite(const UserCredentialPair &, const QList<DataSetItem> &, bool,
                                      QList<int> *, const QString &, bool)
{
    return StorageStatus::Failed;
}

int StorageAccessHelper::AuthAndDeleteAll(const UserCredentialPair &, QList<int> *,
                                          const QString &, bool)
{
    return StorageStatus::Failed;
}

StorageAccessHelper::pAsyncResult
StorageAccessHelper::AuthAndReadAsync(const UserCredentialPair &, const DataGetRequest &, bool,
                                      const DataFilter *, const QString &, bool)
{
    // A null pointer leaves the caller nothing to wait on.
    return pAsyncResult();
}

StorageAccessHelper::pAsyncResult
StorageAccessHelper::AuthAndGetUserDataAsync(const UserCredentialPair &)
{
    return pAsyncResult();
}

StorageAccessHelper::pAsyncResult
StorageAccessHelper::AuthAndWriteAsync(const UserCredentialPair &, const QList<DataSetItem> &, bool,
                                       const QString &, bool)
{
    return pAsyncResult();
}

StorageAccessHelper::pAsyncResult
StorageAccessHelper::AuthAndDeleteAllAsync(const UserCredentialPair &, const QString &, bool)
{
    return pAsyncResult();
}
