#pragma once

#include "model/DataGetRequest.h"
#include "model/DataSetItem.h"
#include "model/UserData.h"
#include "storageaccess/DataStorageErr.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <utility>

struct AccessCtxPriv;
class DataFilter;
class InternalAccessCtx;

// A callback pair of an access context: a plain function and its context
// word, which the function receives first. A null function is skipped.
template <typename Function>
struct StorageCallback
{
    Function function = nullptr;
    void *context = nullptr;

    template <typename... Args>
    void operator()(Args &&...args) const
    {
        if (function)
            function(context, std::forward<Args>(args)...);
    }
};

// The front end through which the data store is read and written. Every
// operation only queues work in the access context; nothing reaches the
// store until the context's execute() runs, which reports through the
// context's callback pairs.
class DataStorageAccess : public DataStorageErr
{
public:
    class AccessCtx;

    virtual ~DataStorageAccess();

    DataStorageAccess(const DataStorageAccess &) = delete;
    DataStorageAccess &operator=(const DataStorageAccess &) = delete;

    // The context; the caller does not own it. Null when there is none.
    virtual AccessCtx *accessCtx() const;

    // Settings of a remote store; the local front end ignores them.
    virtual void setAuthenticateUserData(const pDataObj &user);
    virtual bool setDataEncoding(const QString &encoding);
    virtual void setMaxReqSize(int size);

    // Each answers -1 without a context, -9 when it needs a session user and
    // there is none, else 0. An empty batch queues nothing.
    virtual int authenticate(const QString &userName, const QString &password,
                             const QStringList &loginArguments = QStringList());
    virtual int createUser(const UserData &user);
    virtual int writeUser(const UserData &user);
    virtual int deleteUser(const QString &userName);
    virtual int deleteUsers(const QStringList &userNames);
    virtual int readUser(const QString &userName);
    virtual int readAllUsers();
    virtual int readAllData();
    virtual int deleteAllData();
    virtual int writeData(const DataSetItem &item);
    // The records stay shared with the caller, so the DNs the store assigns
    // show in the caller's records.
    virtual int writeDataSet(const DataSetItemList &items);

protected:
    DataStorageAccess();

    QSharedPointer<InternalAccessCtx> m_ctx;

private:
    AccessCtxPriv *_priv() const;
    // The context's record when a session user exists; else null and the
    // status to answer in `status`.
    AccessCtxPriv *_sessionPriv(int &status) const;
    int _queueRead(int opt, const QString &argument);
    int _queueBatch(const DataSetItemList &batch);
};

// The queue-and-execute engine behind a front end.
class DataStorageAccess::AccessCtx
{
public:
    using ResultCallback = StorageCallback<void (*)(void *, const DataGetRequest &, int)>;
    using ItemWrittenCallback = StorageCallback<void (*)(void *, const DataSetItem &, int)>;
    using DataWrittenCallback =
        StorageCallback<void (*)(void *, const DataSetItemList &, const QList<int> &)>;

    AccessCtx() = default;
    virtual ~AccessCtx();

    AccessCtx(const AccessCtx &) = delete;
    AccessCtx &operator=(const AccessCtx &) = delete;

    virtual void setFilter(const DataFilter &filter);
    virtual void setUserBased(bool userBased) = 0;
    virtual bool userBased() const = 0;
    virtual void setDataWrittenCallback(const DataWrittenCallback &callback) = 0;
    virtual void setItemWrittenCallback(const ItemWrittenCallback &callback) = 0;
    virtual void setResultCallback(const ResultCallback &callback) = 0;
    virtual bool hasResult() const = 0;
    // Moves the oldest read result into `out`: 0; -1 when none is queued
    // (`out` is then left alone).
    virtual int takeResult(DataObjList &out) = 0;
    virtual QSharedPointer<UserData> session() const = 0;
    // Runs everything queued. The argument is not used.
    virtual void execute(int unused) = 0;
    virtual bool isBusy() const;
    virtual void setTimeout(int milliseconds);
    virtual void restartReadTimeout();
};
