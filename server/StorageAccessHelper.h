#pragma once

#include "server/StorageAccessEventHdlr.h"
#include "server/StorageAccessOpt.h"

#include "model/DataFilter.h"
#include "model/UserData.h"

#include <QList>
#include <QSharedPointer>

#include <memory>

// The interface of authenticated storage operations. Each runs as one
// storage session and reports what it reads and writes as storage events.
// The synchronous forms return a storage status; the asynchronous forms
// return a result that is filled and reported when the operation ends, or
// null when the helper does not run that operation asynchronously. This
// base runs nothing: -1 and null results throughout.
class StorageAccessHelper : public StorageAccessEventHdlr
{
public:
    // The operation descriptors.
    class OptAuthAndRead : public StorageAccessOpt::__ro
    {
    public:
        OptAuthAndRead() : __ro(0, "AuthAndRead") {}
    };
    class OptAuthAndGetUserData : public StorageAccessOpt::__ro
    {
    public:
        OptAuthAndGetUserData() : __ro(1, "AuthAndGetUserData") {}
    };
    class OptAuthAndWrite : public StorageAccessOpt::__wo
    {
    public:
        OptAuthAndWrite() : __wo(2, "AuthAndWrite") {}
    };
    class OptAuthAndDeleteAll : public StorageAccessOpt::__wo
    {
    public:
        OptAuthAndDeleteAll() : __wo(3, "AuthAndDeleteAll") {}
    };
    class OptDeleteUserAndAllData : public StorageAccessOpt::__wo
    {
    public:
        OptDeleteUserAndAllData() : __wo(4, "DeleteUserAndAllData") {}
    };
    // The management program's own queue steps.
    class OptReserved : public StorageAccessOpt::__ro
    {
    public:
        OptReserved() : __ro(255, "Reserved") {}
    };

    // The outcome of one operation. Results of writes override
    // writtenResults, results of reads readRecords.
    class Result
    {
    public:
        Result() = default;
        virtual ~Result() = default;

        // One result code per written item, in item order; null in the base.
        virtual QList<int> *writtenResults() { return nullptr; }
        // The records read; null in the base.
        virtual QList<pDataObj> *readRecords() { return nullptr; }

        qint32 status = 0;
        StorageAccessOpt opt;
    };

    // The result of an asynchronous operation, handed out as a shared
    // pointer. When the operation ends, notifyFinished calls the callback
    // pair and then the delegate, once.
    class AsyncResult : public Result
    {
    public:
        class FinishedDelegate
        {
        public:
            virtual ~FinishedDelegate() = default;
            virtual void onFinished(AsyncResult *result) = 0;
        };

        struct FinishedCallback
        {
            using Function = void (*)(void *data, AsyncResult *result);
            Function function = nullptr;
            void *data = nullptr;
        };

        AsyncResult() = default;
        ~AsyncResult() override;

        AsyncResult(const AsyncResult &) = delete;
        AsyncResult &operator=(const AsyncResult &) = delete;

        // Called by whoever ran the operation, once status and lists are set;
        // later calls do nothing.
        void notifyFinished();
        bool isFinished() const { return m_finished; }

        FinishedCallback finishedCallback;
        // Owned by the result.
        std::unique_ptr<FinishedDelegate> finishedDelegate;

    private:
        bool m_finished = false;
    };

    using pAsyncResult = QSharedPointer<AsyncResult>;

    // The key numbers of the session hints.
    class SessionCustomDataKey
    {
    public:
        enum Key : int {
            e_SourceHint = 0,
            e_DestinationHint = 1,
            e_CheckDirtnessHint = 2,
            e_SessionErrorHint = 3,
            e_RefreshUserListHint = 4,
            e_RefreshDeviceListHint = 5,
            e_RequestTimeoutHint = 6,
            e_SessionExclusiveHint = 7,
        };
    };

    // The hints of one operation, read from and printed to the customData text.
    class SessionCustomData : public SessionCustomDataBase<SessionCustomDataKey::Key>,
                              public SessionCustomDataKey
    {
    public:
        explicit SessionCustomData(const QString &text = QString());

        // "SourceHint" to "SessionExclusiveHint" for 0 to 7; empty otherwise.
        QString keyName(int number) const override;

        // Only the exact value "True" counts.
        bool hasSessionError() const;
        bool refreshUserListRequested() const;
        bool refreshDeviceListRequested() const;
        bool checkDirtnessRequested() const;
        void setCheckDirtness();
    };

    StorageAccessHelper() = default;

    virtual int AuthAndRead(const UserCredentialPair &credentials, const DataGetRequest &request,
                            bool publicBased, QList<pDataObj> *results, const DataFilter *filter,
                            const QString &token, bool checkAccess);
    virtual int AuthAndGetUserData(const UserCredentialPair &credentials, pDataObj *user);
    virtual int AuthAndWrite(const UserCredentialPair &credentials, const QList<DataSetItem> &items,
                             bool publicBased, QList<int> *results, const QString &token,
                             bool checkAccess);
    virtual int AuthAndDeleteAll(const UserCredentialPair &credentials, QList<int> *results,
                                 const QString &token, bool checkAccess);

    virtual pAsyncResult AuthAndReadAsync(const UserCredentialPair &credentials,
                                          const DataGetRequest &request, bool publicBased,
                                          const DataFilter *filter, const QString &token,
                                          bool checkAccess);
    virtual pAsyncResult AuthAndGetUserDataAsync(const UserCredentialPair &credentials);
    virtual pAsyncResult AuthAndWriteAsync(const UserCredentialPair &credentials,
                                           const QList<DataSetItem> &items, bool publicBased,
                                           const QString &token, bool checkAccess);
    virtual pAsyncResult AuthAndDeleteAllAsync(const UserCredentialPair &credentials,
                                               const QString &token, bool checkAccess);
};
