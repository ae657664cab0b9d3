/*
 * Runs each storage operation on the process's own database as one guarded session around the
 * storage wrapper and its access context. Reads go through _authAndRead: the shared storage lock,
 * a read-transaction snapshot and authentication come first, then a body chosen by the request's
 * option. Writes and delete-all go through _authAndModify: the exclusive lock, authentication, an
 * access-policy check, the queued work, then execution and the End record. The wrapper's `results`
 * list is shared by all steps and is cleared before each execution, so _firstResult reads that
 * execution's own code. User deletion chains these operations with events muted, and the power
 * user is cached per PowerUserNameCache generation.
 */
#include "server/LocalStorageAccessHelper.h"

#include "server/AccessPolicy.h"
#include "server/CallerRights.h"
#include "server/GroupVisibility.h"
#include "server/HelperEventHandlerMap.h"
#include "server/PowerUserNameCache.h"
#include "server/PrivateUserCredentials.h"
#include "server/SessionTokens.h"
#include "server/StorageLock.h"
#include "server/StorageSessionGuard.h"
#include "server/api/RequestLog.h"

#include "common/CallbackPair.h"
#include "model/AccessSessionData.h"
#include "model/DataObjSink.h"
#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/UserProfileParam.h"
#include "storage/Authority.h"
#include "storage/LocalStorage.h"
#include "storage/SqlReadTransaction.h"

#include <QDebug>

#include <utility>

namespace {
// The class userClassOf answers when there is no user or its stored class text does not parse as a
// decimal number.
constexpr int kGuestClass = 2;
const char kPowerUserDescription[] = "This user has privilidges to manage DB Server";

// A class text that is no number gets the least privilege, never class 0.
int userClassOf(const QSharedPointer<UserData> &user)
{
    bool ok = false;
    // With no user, `ok` stays false, so a null user gets kGuestClass as well: "3" gives 3, while
    // "", "x3" or a null user give kGuestClass.
    const int userClass = user ? user->value(UserData::e_user_class).toInt(&ok, 10) : 0;
    return ok ? userClass : kGuestClass;
}
}

LocalStorageAccessHelper::LocalStorageAccessHelper() : m_wrapper(std::make_unique<Wrapper>())
{
    // Every item the context writes comes back to _onItemWritten on this helper, which forwards it
    // as an event.
    m_wrapper->accessCtx()->setItemWrittenCallback(
        {&memberCallback<&LocalStorageAccessHelper::_onItemWritten>, this});
    StorageLock::process();
    connectHelperEventHandlers(this);
}

LocalStorageAccessHelper::~LocalStorageAccessHelper()
{
    // Undoes the connection the constructor made, before the helper and its wrapper go away.
    disconnectHelperEventHandlers(this);
}

void LocalStorageAccessHelper::notifySessionWritten(pDataObj record, bool publicBased, int error)
{
    // DeleteUserAndAllData mutes only after its own sendStart and unmutes before its sendEnd, so
    // the inner operations' Start and End records are dropped while the outer ones still go out.
    if (!m_muted)
        StorageAccessEventHdlr::notifySessionWritten(record, publicBased, error);
}

void LocalStorageAccessHelper::notifySessionRead(pDataObj record, bool publicBased, int error)
{
    if (!m_muted)
        StorageAccessEventHdlr::notifySessionRead(record, publicBased, error);
}

bool LocalStorageAccessHelper::isPublicBased()
{
    // With no context, the helper counts as public-based; otherwise this is the userBased flag the
    // last read or modify set.
    return !_ctx() || !_ctx()->userBased();
}

int LocalStorageAccessHelper::AuthAndRead(const UserCredentialPair &credentials,
                                          const DataGetRequest &request, bool publicBased,
                                          QList<pDataObj> *results, const DataFilter *filter,
                                          const QString &token, bool checkAccess)
{
    // An option of -1 is refused before any session or lock is taken.
    if (request.opt == -1)
        return StorageStatus::Failed;
    return _authAndRead(credentials, publicBased, token, [&] {
        return _readBody(credentials, request, results, filter, token, checkAccess);
    });
}

int LocalStorageAccessHelper::AuthAndReadAll(const UserCredentialPair &credentials,
                                             bool publicBased, const DataFilter *filter,
                                             const QString &token, bool checkAccess,
                                             DataObjSink &sink)
{
    // The RALL body with no result list: records go only to the sink.
    return _authAndRead(credentials, publicBased, token,
                        [&] { return _readAllData(nullptr, &sink, filter, checkAccess); });
}

int LocalStorageAccessHelper::_authAndRead(const UserCredentialPair &credentials,
                                           bool publicBased, const QString &token,
                                           const std::function<int()> &readBody)
{
    if (!_ctx())
        return StorageStatus::Failed;
    // Runs before the session and before this operation's own lock, because it takes the storage
    // lock alone and releases it again.
    if (const int followed = _followPrivatePassword(credentials); followed != 0)
        return followed;
    StorageSessionGuard session(*this, OptAuthAndRead(), credentials, token, customData);
    if (!session.isAcquired())
        return session.status();
    // The guard has already taken the hints; clearing them keeps them from reaching the next
    // operation of this helper.
    customData.clear();
    int status = _lockStorage(session, false);
    if (status != 0)
        return status;
    // The authentication and every statement of the read see one state.
    const SqlReadTransaction snapshot(LocalStorage::instance()->connection());
    status = _authenticate(credentials);
    if (status != 0)
        return status;
    // Drops the authentication's code so the body's execution starts from an empty list.
    m_wrapper->results.clear();
    _ctx()->setUserBased(!publicBased);
    // Sent only after authentication succeeds; a failed login returns without a Start record.
    session.sendStart(publicBased);
    return readBody();
}

int LocalStorageAccessHelper::AuthAndGetUserData(const UserCredentialPair &credentials,
                                                 pDataObj *user)
{
    QList<pDataObj> records;
    // RU with the caller's own name, so _readBody answers with the session's user record and needs
    // no system token.
    const int status = AuthAndRead(credentials, DataGetRequest{DataGet::RU, credentials.userName},
                                   false, &records, nullptr, QString(), true);
    // `user` is left untouched on failure or when nothing was read.
    if (status == 0 && !records.isEmpty() && user)
        *user = records.first();
    return status;
}

int LocalStorageAccessHelper::AuthAndWrite(const UserCredentialPair &credentials,
                                           const QList<DataSetItem> &items, bool publicBased,
                                           QList<int> *results, const QString &token,
                                           bool checkAccess)
{
    return _authAndModify(OptAuthAndWrite(), credentials, &items, publicBased, results, token,
                          checkAccess);
}

int LocalStorageAccessHelper::AuthAndDeleteAll(const UserCredentialPair &credentials,
                                               QList<int> *results, const QString &token,
                                               bool checkAccess)
{
    // No items and not public-based: _authAndModify then deletes the caller's own data.
    return _authAndModify(OptAuthAndDeleteAll(), credentials, nullptr, false, results, token,
                          checkAccess);
}

bool LocalStorageAccessHelper::isAccessAllowed(const UserCredentialPair &credentials, bool read,
                                               int *status)
{
    pDataObj user;
    const int found = AuthAndGetUserData(credentials, &user);
    if (status)
        *status = found;
    // Only negative codes deny outright; when no record came back, userClassOf gets null and the
    // check runs with kGuestClass.
    if (found < 0)
        return false;
    return isAllowedByAccessPolicy(userClassOf(user.dynamicCast<UserData>()), read);
}

DataStorageAccess::AccessCtx *LocalStorageAccessHelper::_ctx() const
{
    return m_wrapper ? m_wrapper->accessCtx() : nullptr;
}

int LocalStorageAccessHelper::_lockStorage(StorageSessionGuard &session, bool write)
{
    StorageLock &lock = StorageLock::process();
    // Waiting here would be waiting on a lock this thread must itself release, such as in a
    // delegate called from inside an operation.
    if (lock.isHeldByCurrentThread()) {
        qWarning() << "LocalStorageAccessHelper: refused a storage operation started while its"
                      " thread holds the storage lock";
        return StorageStatus::Busy;
    }
    // Reads block until they share the lock. A write with a wait of 0 or less tries once; with 500
    // it tries for up to 500 ms.
    const bool locked = !write                   ? lock.lockShared()
                        : m_writeLockWaitMs <= 0 ? lock.tryLock()
                                                 : lock.tryLock(m_writeLockWaitMs);
    if (!locked)
        return StorageStatus::Busy;
    // From here on the session owns the lock and releases it when it ends, on every return path.
    session.adoptLock(&lock);
    return StorageStatus::Success;
}

// The controller's copy replaces the ini under a running service: the
// password the management program reads from its public ini right after
// must work at once, as the one both the login and its system session
// are decided by. Written alone, under the lock, before any session reads.
int LocalStorageAccessHelper::_followPrivatePassword(const UserCredentialPair &credentials)
{
    if (credentials.userName != QLatin1String(LocalStorage::kPrivateUserName))
        return StorageStatus::Success;
    LocalStorage &engine = *LocalStorage::instance();
    // Only the private user, and only when the engine is ready and not yet following the password,
    // pays for the exclusive lock.
    if (!engine.isReady() || engine.followsPrivateUserPassword())
        return StorageStatus::Success;
    StorageLock &lock = StorageLock::process();
    if (!lock.lock())
        return StorageStatus::Busy;
    const bool followed = engine.followPrivateUserPassword();
    // Released before returning, so the caller's own _lockStorage can take the lock again.
    lock.unlock();
    return followed ? StorageStatus::Success : StorageStatus::Failed;
}

int LocalStorageAccessHelper::_authenticate(const UserCredentialPair &credentials)
{
    // Cleared first so that _firstResult sees the authentication's code and not an earlier one.
    m_wrapper->results.clear();
    const int queued = m_wrapper->authenticate(credentials.userName, credentials.credential);
    // A failure to queue the authentication is returned as is, without executing anything.
    if (queued != 0)
        return queued;
    _ctx()->execute(0);
    return _firstResult();
}

int LocalStorageAccessHelper::_firstResult() const
{
    // An execution that produced no code counts as failed.
    return m_wrapper->results.isEmpty() ? int(StorageStatus::Failed) : m_wrapper->results.first();
}

int LocalStorageAccessHelper::_readBody(const UserCredentialPair &credentials,
                                        const DataGetRequest &request, QList<pDataObj> *results,
                                        const DataFilter *filter, const QString &token,
                                        bool checkAccess)
{
    switch (request.opt) {
    case DataGet::RU:
        // Reading one's own record needs no query: the authenticated session already holds it.
        if (request.argument == credentials.userName) {
            if (results)
                results->append(_ctx()->session());
            return StorageStatus::Success;
        }
        // Reading any other user's record requires a system token.
        if (!isSystemToken(token))
            return StorageStatus::Forbidden;
        return _completeRead(m_wrapper->readUser(request.argument), results);
    case DataGet::RUALL: {
        if (!isSystemToken(token))
            return StorageStatus::Forbidden;
        // Always set: a filter left from an earlier read must not narrow this one.
        _ctx()->setFilter(filter ? *filter : DataFilter());
        QList<pDataObj> users;
        const int status = _completeRead(m_wrapper->readAllUsers(), &users);
        if (status == 0) {
            // Remembered only from a successful read, together with the generation current at that
            // time.
            _rememberPowerUser(users);
            if (results)
                *results = users;
        }
        return status;
    }
    case DataGet::RALL:
        return _readAllData(results, nullptr, filter, checkAccess);
    default:
        return StorageStatus::NotImplemented;
    }
}

int LocalStorageAccessHelper::_readAllData(QList<pDataObj> *results, DataObjSink *sink,
                                           const DataFilter *filter, bool checkAccess)
{
    const QSharedPointer<UserData> user = _ctx()->session();
    // With no session user there is no group visibility to apply, so the read fails.
    if (!user)
        return StorageStatus::Failed;
    // The policy is checked with the reader's class for reading; a caller passing checkAccess
    // false skips it.
    if (checkAccess && !isAllowedByAccessPolicy(userClassOf(user), true))
        return StorageStatus::Forbidden;
    // The reader's group visibility always applies: the storage reads with
    // the reader's own filter when one is given, else with the visibility
    // filter, and whatever the read selected passes the visibility as well.
    const GroupVisibility visibility = GroupVisibility::ofReader(*user);
    // An empty filter counts as none, so the visibility filter is used instead.
    _ctx()->setFilter(filter && !filter->isEmpty() ? *filter : visibility.readFilter());
    // Streaming is used only when visibility would remove nothing, because the streamed records
    // bypass visibleRecords.
    if (sink && !visibility.hidesAny()) {
        // Each record goes on as the storage steps it.
        m_wrapper->setRecordSink(sink);
        const int status = _completeRead(m_wrapper->readAllData(), nullptr);
        // Detached whatever the status, so a later read cannot feed a sink its caller has already
        // dropped.
        m_wrapper->setRecordSink(nullptr);
        return status;
    }
    // Whether a device is hidden depends on the ownerships read after it.
    QList<pDataObj> records;
    const int status = _completeRead(m_wrapper->readAllData(), &records);
    if (status != 0)
        return status;
    // Visibility is applied to the complete list, and the sink then takes the visible records all
    // at once.
    const DataObjList visible = visibility.visibleRecords(records);
    if (sink)
        sink->takeAll(visible);
    else if (results)
        *results = visible;
    return status;
}

int LocalStorageAccessHelper::_completeRead(int queueStatus, QList<pDataObj> *results)
{
    // A read that failed to queue is never executed.
    if (queueStatus != 0)
        return queueStatus;
    m_wrapper->results.clear();
    _ctx()->execute(0);
    const int status = _firstResult();
    // `results` is written only on success with a result, so a failed read leaves the caller's
    // list unchanged.
    if (status == 0 && _ctx()->hasResult()) {
        DataObjList records;
        _ctx()->takeResult(records);
        if (results)
            *results = records;
    }
    return status;
}

int LocalStorageAccessHelper::_authAndModify(const StorageAccessOpt &opt,
                                             const UserCredentialPair &credentials,
                                             const QList<DataSetItem> *items, bool publicBased,
                                             QList<int> *results, const QString &token,
                                             bool checkAccess)
{
    if (!_ctx())
        return StorageStatus::Failed;
    if (const int followed = _followPrivatePassword(credentials); followed != 0)
        return followed;
    StorageSessionGuard session(*this, opt, credentials, token, customData);
    if (!session.isAcquired())
        return session.status();
    // The start record carries the item count and is set before the hints are cleared; delete-all
    // has no items and sets none.
    if (items && session.startRecord())
        session.startRecord()->setValue(AccessSessionData::e_DataCount,
                                        QString::number(items->size()));
    customData.clear();
    int status = _lockStorage(session, true);
    // Authentication runs only once the write lock is held.
    if (status == 0)
        status = _authenticate(credentials);
    if (status != 0)
        return status;
    m_wrapper->results.clear();
    // Delete-all always works on the caller's own data.
    const bool onSharedData = items && publicBased;
    _ctx()->setUserBased(!onSharedData);
    // A system token bypasses the policy, and so does checkAccess false; a refusal here ends the
    // operation before its Start record.
    if (checkAccess && !isSystemToken(token)
        && !isAllowedByAccessPolicy(userClassOf(_ctx()->session()), false))
        return StorageStatus::Forbidden;
    session.sendStart(onSharedData);
    // These calls only queue the work; a queue failure returns before anything is executed.
    status = items ? m_wrapper->writeDataSet(*items) : m_wrapper->deleteAllData();
    if (status != 0)
        return status;
    _execute(m_unflushedCommits);
    session.sendEnd();
    if (results)
        *results = m_wrapper->results;
    return StorageStatus::Success;
}

void LocalStorageAccessHelper::_execute(bool unflushedCommits)
{
    if (!unflushedCommits) {
        _ctx()->execute(0);
        return;
    }
    const QSqlDatabase db = LocalStorage::instance()->connection();
    // Switched off only around this execution on this connection, then restored so other writes
    // flush again.
    LocalStorage::setFlushedCommits(db, false);
    _ctx()->execute(0);
    LocalStorage::setFlushedCommits(db, true);
}

void LocalStorageAccessHelper::_onItemWritten(const DataSetItem &item, int result)
{
    // Every item is forwarded, failed ones included.
    notifyDataWritten(item, result);
    if (item.opt != DataSet::e_delete || result != 0)
        return;
    // A successfully deleted user is dropped from the name cache so that a cached power-user name
    // does not outlive its user.
    if (const UserData *user = UserData::castDataObj(item.data))
        PowerUserNameCache::userDeleted(user->value(UserData::e_user_name));
}

void LocalStorageAccessHelper::_rememberPowerUser(const QList<pDataObj> &records)
{
    // The first power-user record wins; when there is none, the previous cache stays as it was.
    for (const pDataObj &record : records) {
        if (CallerRights::isPowerUserRecord(record)) {
            m_powerUser = record;
            m_powerUserGeneration = PowerUserNameCache::generation();
            return;
        }
    }
}

int LocalStorageAccessHelper::readAsPrivateUser(QList<pDataObj> *results, const DataFilter *filter)
{
    // The private user with a system token, which _readBody requires for RUALL.
    return AuthAndRead(PrivateUserCredentials(), DataGetRequest{DataGet::RUALL, QString()}, false,
                       results, filter, systemToken(), true);
}

int LocalStorageAccessHelper::readUserAsPrivateUser(const QString &name, pDataObj *user)
{
    QList<pDataObj> records;
    const int status = AuthAndRead(PrivateUserCredentials(), DataGetRequest{DataGet::RU, name},
                                   false, &records, nullptr, systemToken(), true);
    if (status == 0 && !records.isEmpty() && user)
        *user = records.first();
    return status;
}

pDataObj LocalStorageAccessHelper::powerUser()
{
    // The cached record is reused only while the generation it was read in is still current.
    if (m_powerUser && m_powerUserGeneration == PowerUserNameCache::generation())
        return m_powerUser;
    DataFilter filter;
    filter.attribute = DataFilter::e_userClass;
    filter.mode = DataFilter::e_include;
    filter.values = QStringList{QString::number(Authority::kPowerUserClass)};
    QList<pDataObj> users;
    // A successful read also refreshes the cache through _rememberPowerUser in _readBody.
    if (readAsPrivateUser(&users, &filter) != 0 || users.isEmpty())
        return pDataObj();
    return users.first();
}

QString LocalStorageAccessHelper::powerUserName()
{
    const QString cached = PowerUserNameCache::name();
    if (!cached.isEmpty())
        return cached;
    // Taken before the read, so the name is filled with the generation that preceded reading it.
    const quint64 generation = PowerUserNameCache::generation();
    const UserData *user = UserData::castDataObj(powerUser());
    if (!user)
        return QString();
    const QString name = user->value(UserData::e_user_name);
    PowerUserNameCache::fill(name, generation);
    return name;
}

bool LocalStorageAccessHelper::isPowerUser(const QString &name)
{
    const QString powerName = powerUserName();
    // An empty power-user name matches nobody, not even an empty name.
    return !powerName.isEmpty() && name == powerName;
}

// The data already stored stays: a database that holds data but no power
// user (copied from elsewhere, or whose power user was deleted) gets a power
// user, not an empty data set.
int LocalStorageAccessHelper::createPowerUser(const QString &name, const QString &password)
{
    // Refused when any power user already exists.
    if (powerUser())
        return StorageStatus::Failed;

    auto record = QSharedPointer<UserData>::create();
    record->setValue(UserData::e_user_name, name);
    record->setValue(UserData::e_user_class, QString::number(Authority::kPowerUserClass));
    record->setValue(UserData::e_credential, password);
    record->setValue(UserData::e_login_info, QStringLiteral("Local User"));
    UserProfileParam profile;
    profile.setValue(UserProfileParam::e_Description, QString::fromLatin1(kPowerUserDescription));
    record->setValue(UserData::e_profile, profile.toString(true));

    QList<int> codes;
    int status = AuthAndWrite(PrivateUserCredentials(), {DataSetItem{DataSet::e_createUser, record}},
                              false, &codes, systemToken(), true);
    if (status != 0) {
        qWarning() << "LocalStorageAccessHelper::createPowerUser error" << status;
        return status;
    }
    // The code of the one item; when there is none, Failed is returned.
    return codes.value(0, StorageStatus::Failed);
}

int LocalStorageAccessHelper::deleteUser(const QString &name)
{
    return DeleteUserAndAllData(QStringList{name}, nullptr);
}

int LocalStorageAccessHelper::DeleteUserAndAllData(const QStringList &names, QList<int> *results)
{
    StorageSessionGuard session(*this, OptDeleteUserAndAllData(), PrivateUserCredentials(),
                                systemToken(), customData);
    if (!session.isAcquired()) {
        // Each name gets the session's failure code, appended to whatever `results` held.
        if (results)
            *results += QList<int>(names.size(), session.status());
        return session.status();
    }
    if (session.startRecord())
        session.startRecord()->setValue(AccessSessionData::e_DataCount,
                                        QString::number(names.size()));
    // Every inner operation sees the hints of the whole deletion.
    const QString hints = customData;
    session.sendStart(false);
    m_muted = true;
    for (const QString &name : names) {
        customData = hints;
        const int status = _DeleteUserAndAllData(name);
        if (status != StorageStatus::Success)
            qWarning().noquote() << "LocalStorageAccessHelper::DeleteUserAndAllData"
                                 << QStringLiteral("\"%1\"").arg(name) << "was not deleted, error"
                                 << status;
        if (results)
            results->append(status);
    }
    m_muted = false;
    session.sendEnd();
    // Always Success once the session is held; the outcome for each name is in `results`.
    return StorageStatus::Success;
}

// Its lines are debug lines of the request category: a failure is told
// once, by DeleteUserAndAllData.
int LocalStorageAccessHelper::_DeleteUserAndAllData(const QString &name)
{
    // Restored before each inner operation below, since each one clears customData.
    const QString hints = customData;
    pDataObj user;
    int status = readUserAsPrivateUser(name, &user);
    // Positive codes do not stop the deletion; only negative ones do.
    if (status < 0)
        return status;

    customData = hints;
    QList<int> codes;
    const UserCredentialPair credentials = UserData::credentialPair(user);
    // Deletes the data as the user itself, using the stored credential just read.
    status = AuthAndDeleteAll(credentials, &codes, systemToken(), true);
    if (status != 0) {
        qCDebug(lcRequest) << "LocalStorageAccessHelper::_DeleteUserAndAllData 1 delete user data error"
                           << status;
        return status;
    }
    bool rowsLeft = false;
    for (int code : std::as_const(codes)) {
        if (code != 0)
            qCDebug(lcRequest)
                << "LocalStorageAccessHelper::_DeleteUserAndAllData 2 delete user data type error" << code;
        // Any non-zero code for a data type means rows may be left, so they are deleted one by
        // one.
        rowsLeft = rowsLeft || code != 0;
    }
    if (rowsLeft) {
        status = _deleteRowsOneByOne(credentials, hints);
        if (status != 0)
            return status;
    }

    customData = hints;
    // `codes` is reused here; AuthAndWrite replaces it only on success, which is the only case
    // where it is read.
    status = AuthAndWrite(PrivateUserCredentials(), {DataSetItem{DataSet::e_delete, user}}, false,
                          &codes, systemToken(), true);
    if (status != 0) {
        qCDebug(lcRequest) << "LocalStorageAccessHelper::_DeleteUserAndAllData 3 delete user error"
                           << status;
        return status;
    }
    // Only a negative code for the user record fails the deletion.
    if (!codes.isEmpty() && codes.first() < 0) {
        qCDebug(lcRequest) << "LocalStorageAccessHelper::_DeleteUserAndAllData 4 delete user error"
                           << codes.first();
        return codes.first();
    }
    return StorageStatus::Success;
}

// The user's groups and devices that its delete-all left: the storage lets
// only the classes that may create them delete all of them at once, so a
// user whose class was lowered since keeps them. Each is deleted as the
// user, who may delete every row it owns, so that none outlives the user.
int LocalStorageAccessHelper::_deleteRowsOneByOne(const UserCredentialPair &credentials,
                                                  const QString &hints)
{
    customData = hints;
    QList<pDataObj> records;
    // The read runs as the user with access unchecked, so the policy cannot hide the rows that
    // must go.
    int status = AuthAndRead(credentials, DataGetRequest{DataGet::RALL, QString()}, false,
                             &records, nullptr, systemToken(), false);
    if (status != 0)
        return status;
    QList<DataSetItem> items;
    for (const pDataObj &record : std::as_const(records)) {
        const GroupData *group = GroupData::castDataObj(record);
        const DeviceData *device = DeviceData::castDataObj(record);
        const QString owner = group    ? group->value(GroupData::e_owner)
                              : device ? device->value(DeviceData::e_owner)
                                       : QString();
        // Only groups and devices whose owner is exactly this user are deleted; an empty owner
        // never matches.
        if (!owner.isEmpty() && owner == credentials.userName)
            items.append(DataSetItem{DataSet::e_delete, record});
    }
    if (items.isEmpty())
        return StorageStatus::Success;
    customData = hints;
    QList<int> codes;
    status = AuthAndWrite(credentials, items, false, &codes, systemToken(), true);
    if (status != 0)
        return status;
    for (int code : std::as_const(codes)) {
        // The first negative code fails the whole step; positive codes pass.
        if (code < 0)
            return code;
    }
    return StorageStatus::Success;
}
