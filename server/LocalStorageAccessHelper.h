#pragma once

#include "server/LocalStorageAccessHelperBase.h"
#include "server/LocalStorageAccessWrapper.h"

#include <functional>
#include <memory>

class DataObjSink;
class StorageSessionGuard;

// The storage access helper over this process's own database. Each
// operation runs as one storage session: acquire, storage lock,
// authentication, Start record, the storage work with one event per written
// item, End record, unlock, release. All helpers of the process share one
// storage lock (StorageLock): reads share it and run side by side, each on
// one snapshot of the database; writes and delete-all hold it one at a time
// and give up with -14 when it stays held past their wait. An operation
// started on a thread that already holds the lock (an event delegate called
// directly from inside an operation) is refused with -14 instead of
// waiting for itself.
//
// One helper serves one thread at a time. The asynchronous forms are not
// run here: they return null results (the base's behaviour).
//
// A read of all data keeps the reader's group visibility (GroupVisibility);
// a filter given with it can only narrow what the reader sees.
//
// Writes and delete-all replace `results` (when given) by one code per
// item, and only on success; on failure it is left as it was.
//
// User records read for another user (RU with an "sp_" token, RUALL) carry
// the stored credential; whoever sends them out of the process must blank it.
class LocalStorageAccessHelper : public LocalStorageAccessHelperBase
{
public:
    LocalStorageAccessHelper();
    ~LocalStorageAccessHelper() override;

    // Nothing is sent while the helper is muted.
    void notifySessionWritten(pDataObj record, bool publicBased, int error) override;
    void notifySessionRead(pDataObj record, bool publicBased, int error) override;

    // Whether the last operation worked on the shared data.
    bool isPublicBased() override;

    // How long this helper's writes wait for the storage lock before they
    // give up with -14; 0 (the default) not at all.
    void setWriteLockWait(int milliseconds) { m_writeLockWaitMs = milliseconds; }
    // Whether this helper's writes commit without waiting for the disk:
    // they survive the process being killed, but the latest of them may be
    // lost with the power. Only for the service's own bookkeeping (a
    // login's time), never for data a client sent. Off by default.
    void setUnflushedCommits(bool unflushed) { m_unflushedCommits = unflushed; }

    int AuthAndRead(const UserCredentialPair &credentials, const DataGetRequest &request,
                    bool publicBased, QList<pDataObj> *results, const DataFilter *filter,
                    const QString &token, bool checkAccess) override;
    // A read of all data (RALL) whose records go to the sink one by one, in
    // its order, instead of into a list: when the reader's group visibility
    // hides nothing, each goes on as the storage steps its row (as the
    // stored row itself to a sink that takes rows), so the read itself
    // holds none of them. The sink is fed inside the read's session,
    // storage lock and snapshot, on the calling thread; on failure it may
    // have taken some records, which the caller drops.
    int AuthAndReadAll(const UserCredentialPair &credentials, bool publicBased,
                       const DataFilter *filter, const QString &token, bool checkAccess,
                       DataObjSink &sink);
    int AuthAndGetUserData(const UserCredentialPair &credentials, pDataObj *user) override;
    int AuthAndWrite(const UserCredentialPair &credentials, const QList<DataSetItem> &items,
                     bool publicBased, QList<int> *results, const QString &token,
                     bool checkAccess) override;
    int AuthAndDeleteAll(const UserCredentialPair &credentials, QList<int> *results,
                         const QString &token, bool checkAccess) override;

    int readAsPrivateUser(QList<pDataObj> *results, const DataFilter *filter) override;
    int readUserAsPrivateUser(const QString &name, pDataObj *user) override;
    int deleteUser(const QString &name) override;
    int DeleteUserAndAllData(const QStringList &names, QList<int> *results) override;
    int createPowerUser(const QString &name, const QString &password) override;
    pDataObj powerUser() override;
    bool isAccessAllowed(const UserCredentialPair &credentials, bool read, int *status) override;
    QString powerUserName() override;
    bool isPowerUser(const QString &name) override;

private:
    using Wrapper = __LocalStorageAccessHelper::LocalStorageAccessWrapper;

    DataStorageAccess::AccessCtx *_ctx() const;
    // Takes the process's storage lock and hands it to the session: shared
    // for a read, alone for a write, which waits at most the write wait;
    // -14 when the lock stays held or this thread holds it already.
    int _lockStorage(StorageSessionGuard &session, bool write);
    // Runs the queued work, the commits of its writes flushed to the disk
    // or not.
    void _execute(bool unflushedCommits);
    // Before the private user is authenticated, its stored credential is
    // made to follow the configured password when that changed. -14 when
    // the storage lock cannot be had for it, -1 when the write failed.
    static int _followPrivatePassword(const UserCredentialPair &credentials);
    // Authenticates the credentials; the first result code.
    int _authenticate(const UserCredentialPair &credentials);
    int _firstResult() const;
    int _readBody(const UserCredentialPair &credentials, const DataGetRequest &request,
                  QList<pDataObj> *results, const DataFilter *filter, const QString &token,
                  bool checkAccess);
    // The session, storage lock, snapshot and authentication of a read
    // around its body, which answers the read's status.
    int _authAndRead(const UserCredentialPair &credentials, bool publicBased,
                     const QString &token, const std::function<int()> &readBody);
    // The records into `results`, or to `sink` in its order when one is given.
    int _readAllData(QList<pDataObj> *results, DataObjSink *sink, const DataFilter *filter,
                     bool checkAccess);
    // Executes a queued read: its code, and the records into results on success.
    int _completeRead(int queueStatus, QList<pDataObj> *results);
    // The frame shared by writes (items given) and delete-all (none).
    int _authAndModify(const StorageAccessOpt &opt, const UserCredentialPair &credentials,
                       const QList<DataSetItem> *items, bool publicBased, QList<int> *results,
                       const QString &token, bool checkAccess);
    int _DeleteUserAndAllData(const QString &name);
    int _deleteRowsOneByOne(const UserCredentialPair &credentials, const QString &hints);
    void _onItemWritten(const DataSetItem &item, int result);
    void _rememberPowerUser(const QList<pDataObj> &records);

    std::unique_ptr<Wrapper> m_wrapper;
    pDataObj m_powerUser;
    // The PowerUserNameCache generation in which m_powerUser was read.
    quint64 m_powerUserGeneration = 0;
    bool m_muted = false;
    int m_writeLockWaitMs = 0;
    bool m_unflushedCommits = false;
};
