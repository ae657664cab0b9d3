/*
 * Runs the queued work of an access context against the local storage engine: authentications,
 * then reads, then write batches, each queue drained from the front. Authentication may set the
 * session user, and the identity (actor, class, name space) is taken from it once and used for
 * every later read and write of the call. A write batch is pre-checked against its first check
 * item and then written item by item, with ownerships that lack a DN held to the end. Results go
 * back through the context's callbacks, per item and per batch.
 */
#include "storage/LocalAccessCtx.h"

#include "model/DeviceData.h"
#include "model/DeviceDataRelationCheck.h"
#include "model/GroupData.h"
#include "model/GroupDataRelationCheck.h"
#include "model/Ownership.h"
#include "storage/Authority.h"
#include "storage/Credential.h"
#include "storage/CredentialCompare.h"
#include "storage/FailureLog.h"
#include "storage/LocalStorage.h"
#include "storage/StorageLog.h"
#include "storage/UserReader.h"
#include "storageaccess/AccessCtxPriv.h"

#include <memory>

namespace {
// An ownership write without both DNs waits until the rest of its batch
// (the group or device whose DN it needs) has been written.
bool isDeferredOwnership(const DataSetItem &item)
{
    // Only writes are deferred; a delete of an ownership runs in its place in the batch.
    const Ownership *ownership = Ownership::castDataObj(item.data);
    return item.opt == DataSet::e_write && ownership
           && (ownership->value(Ownership::e_owner_DN).isEmpty()
               || ownership->value(Ownership::e_member_DN).isEmpty());
}

// Any anchor other than a group or device gets null, and _preCheck then sets no pre-statuses.
std::unique_ptr<DataSetRelationCheck> relationCheckFor(const pDataObj &anchor)
{
    if (const GroupData *group = GroupData::castDataObj(anchor))
        return std::make_unique<GroupDataRelationCheck>(group->value(GroupData::e_group_name));
    if (const DeviceData *device = DeviceData::castDataObj(anchor))
        return std::make_unique<DeviceDataRelationCheck>(device->value(DeviceData::e_ip));
    return nullptr;
}
}

LocalAccessCtx::LocalAccessCtx(AccessCtxPriv *priv) : InternalAccessCtx(priv) {}

void LocalAccessCtx::setFilter(const DataFilter &filter)
{
    if (priv())
        priv()->filter = filter;
}

void LocalAccessCtx::execute(int)
{
    AccessCtxPriv *p = priv();
    if (!p)
        return;
    LocalStorage &engine = *LocalStorage::instance();
    // Held for the whole call, so a fault that fails every statement in these queues yields one
    // warning with a count.
    const FailureLog::RequestScope request;

    // Callbacks may queue more work while this runs: always take the first
    // entry afresh instead of walking a list that can grow.
    while (!p->authRequests.isEmpty())
        _runAuthentication(engine, p->authRequests.takeFirst());

    // Reads and writes act as the session user after the authentications
    // above, for the rest of this call.
    const Identity identity = _identity();
    while (!p->readRequests.isEmpty())
        _runRead(engine, identity, p->readRequests.takeFirst());
    while (!p->writeBatches.isEmpty())
        _runBatch(engine, identity, p->writeBatches.takeFirst());
}

LocalAccessCtx::Identity LocalAccessCtx::_identity() const
{
    Identity identity;
    const QSharedPointer<UserData> user = priv()->sessionUser;
    // Without a named session user the identity stays unauthenticated; reads then answer
    // NoSessionUser, as do writes other than user creation.
    if (!user || user->value(UserData::e_user_name).isEmpty())
        return identity;
    identity.authenticated = true;
    identity.actor = user->value(UserData::e_user_name);
    identity.actorClass = UserReader::classOfText(user->value(UserData::e_user_class));
    // In a user-based context each user works in a name space of its own name; otherwise all share
    // the private user's name space.
    identity.nameSpace = priv()->userBased ? identity.actor
                                           : QString::fromLatin1(LocalStorage::kPrivateUserName);
    return identity;
}

void LocalAccessCtx::_runAuthentication(LocalStorage &engine, const AuthRequest &request)
{
    QSharedPointer<UserData> user;
    int status = engine.readUser(request.userName, user);
    // A zero status with no user counts as a failure, so the user's fields are never read through
    // null.
    if (status == 0 && !user)
        status = -1;
    if (status == 0) {
        // A password already in credential form is compared as given; plain text is hashed with
        // the stored user's class, so it matches only if that class equals the one the credential
        // was made with.
        const QString given =
            isCredentialForm(request.password)
                ? request.password
                : makeCredential(request.userName, request.password,
                                 user->value(UserData::e_user_class));
        if (credentialsEqual(given, user->value(UserData::e_credential))) {
            // The session copy of the user carries an empty credential.
            user->setValue(UserData::e_credential, QString(""));
            priv()->sessionUser = user;
        } else {
            status = StorageStatus::Unauthorized;
        }
    }
    // Called for every request, with the user name as argument, whatever the outcome.
    priv()->resultCallback(DataGetRequest{DataGet::Auth, request.userName}, status);
}

void LocalAccessCtx::_runRead(LocalStorage &engine, const Identity &identity,
                              const DataGetRequest &request)
{
    DataObjList list;
    int status = StorageStatus::NoSessionUser;
    if (identity.authenticated) {
        switch (request.opt) {
        case DataGet::RALL:
            // With a sink the records go straight to it and the list stays empty; that empty list
            // is still appended on success.
            status = m_sink ? engine.readAccessDataFiltered(identity.nameSpace,
                                                            identity.actorClass, identity.actor,
                                                            *m_sink, priv()->filter)
                            : engine.readAccessDataFiltered(identity.nameSpace,
                                                            identity.actorClass, identity.actor,
                                                            list, priv()->filter);
            break;
        case DataGet::RU: {
            QSharedPointer<UserData> user;
            status = engine.readUser(request.argument, user);
            if (status == 0 && user)
                list.append(user);
            break;
        }
        case DataGet::RUALL:
            status = engine.readUsers(list, priv()->filter);
            break;
        default:
            status = -1;
            break;
        }
    }
    // Only a successful read adds a result list; the callback fires either way.
    if (status == 0)
        priv()->readResults.append(list);
    priv()->resultCallback(request, status);
}

void LocalAccessCtx::_runBatch(LocalStorage &engine, const Identity &identity,
                               const DataSetItemList &batch)
{
    // Empty when there is no session, no check item, or no relation check for the anchor; every
    // item then runs on its own.
    const QList<int> preStatuses = _preCheck(engine, identity, batch);
    QList<int> statuses(batch.size(), 0);
    QList<int> deferred;

    for (int i = 0; i < batch.size(); ++i) {
        const DataSetItem &item = batch.at(i);
        // A null item is reported with -1 without touching inUse.
        if (!item.data) {
            statuses[i] = -1;
            priv()->itemWrittenCallback(item, -1);
            continue;
        }
        item.data->inUse = 1;
        int status = 0;
        // A nonzero pre-status replaces the write: check items report Exists or NotFound, and
        // related items get LeftOutOfBatch when the anchor exists.
        if (!preStatuses.isEmpty() && preStatuses.at(i) != 0) {
            status = preStatuses.at(i);
        } else if (isDeferredOwnership(item)) {
            deferred.append(i);
            continue;
        } else {
            status = _runItem(engine, identity, item);
        }
        item.data->inUse = 0;
        priv()->itemWrittenCallback(item, status);
        // Status 2 reaches the item callback unchanged but counts as 1 in the batch summary;
        // deferred items are stored as returned.
        statuses[i] = status == 2 ? 1 : status;
    }

    // Deferred items run in batch order once every other item is done; an item with a nonzero
    // pre-status never gets here, because that branch is tested first.
    for (int i : deferred) {
        const DataSetItem &item = batch.at(i);
        item.data->inUse = 1;
        const int status = _runItem(engine, identity, item);
        item.data->inUse = 0;
        statuses[i] = status;
        priv()->itemWrittenCallback(item, status);
    }

    priv()->dataWrittenCallback(batch, statuses);
}

QList<int> LocalAccessCtx::_preCheck(LocalStorage &engine, const Identity &identity,
                                     const DataSetItemList &batch)
{
    if (!identity.authenticated)
        return {};
    int anchorIndex = -1;
    // Only the first check item is the anchor; any other check item is judged by markRelatedItems
    // like the rest.
    for (int i = 0; i < batch.size() && anchorIndex < 0; ++i) {
        if (batch.at(i).opt == DataSet::e_check)
            anchorIndex = i;
    }
    if (anchorIndex < 0 || !batch.at(anchorIndex).data)
        return {};

    const DataSetItem &anchor = batch.at(anchorIndex);
    std::unique_ptr<DataSetRelationCheck> check = relationCheckFor(anchor.data);
    // The anchor is checked before the relation check is tested; when there is none, this status
    // is dropped and the anchor runs again in the main loop.
    const int anchorStatus =
        engine.action(identity.nameSpace, identity.actorClass, identity.actor, anchor);
    if (!check)
        return {};

    const QList<bool> related = markRelatedItems(*check, batch);
    // A check that failed tells neither "exists" nor "missing": its items
    // keep the failure and the items that depend on it are left out.
    const bool decided =
        anchorStatus == StorageStatus::Exists || anchorStatus == StorageStatus::NotFound;
    // exists stays true when the check failed. Example: anchorStatus -1 gives decided false, so
    // related check items report -1 and related writes are left out.
    const bool exists = anchorStatus != StorageStatus::NotFound;
    QList<int> preStatuses;
    preStatuses.reserve(batch.size());
    for (int i = 0; i < batch.size(); ++i) {
        if (!related.at(i))
            preStatuses.append(0);
        else if (batch.at(i).opt == DataSet::e_check)
            preStatuses.append(decided ? (exists ? StorageStatus::Exists : StorageStatus::NotFound)
                                       : anchorStatus);
        else
            preStatuses.append(exists ? StorageStatus::LeftOutOfBatch : StorageStatus::Success);
    }
    return preStatuses;
}

int LocalAccessCtx::_runItem(LocalStorage &engine, const Identity &identity,
                             const DataSetItem &item)
{
    // Creating a user is the one write that needs no session user.
    if (item.opt == DataSet::e_createUser)
        return _createUser(engine, identity, item);
    if (!identity.authenticated)
        return StorageStatus::NoSessionUser;
    return engine.action(identity.nameSpace, identity.actorClass, identity.actor, item);
}

int LocalAccessCtx::_createUser(LocalStorage &engine, const Identity &identity,
                                const DataSetItem &item)
{
    const QSharedPointer<UserData> user = qSharedPointerDynamicCast<UserData>(item.data);
    if (!user || !UserData::castDataObj(item.data))
        return 0;
    const QString name = user->value(UserData::e_user_name);
    const int userClass = UserReader::classOfText(user->value(UserData::e_user_class));
    if (!_mayCreateClass(identity, userClass)) {
        qCDebug(lcStorage).noquote()
            << "LocalAccessCtx::createUser" << QStringLiteral("\"%1\"").arg(identity.actor)
            << identity.actorClass << "has no privileges to create a user of class" << userClass;
        return StorageStatus::Forbidden;
    }
    // The check and the write act as the new user in the empty name space, not as the session
    // user.
    int status = engine.action(QString(""), userClass, name, DataSetItem{DataSet::e_check, item.data});
    // Anything but NotFound, Exists included, returns without a write.
    if (status != StorageStatus::NotFound)
        return status;
    status = engine.action(QString(""), userClass, name, DataSetItem{DataSet::e_write, item.data});
    // The new user becomes the session user for later calls; this call keeps the identity it
    // started with.
    if (status == 0)
        priv()->sessionUser = user;
    return status;
}

// The new user then acts as itself with that class, so the class is the
// whole grant: the private user and the power user may give any class; any
// other session user no class more privileged than its own, and never the
// power user's; a caller without a session only the guest class.
bool LocalAccessCtx::_mayCreateClass(const Identity &identity, int userClass)
{
    if (!identity.authenticated)
        return userClass == UserReader::kGuestClass;
    if (identity.actor == QLatin1String(LocalStorage::kPrivateUserName)
        || identity.actorClass == Authority::kPowerUserClass)
        return true;
    // Example: an actor of class 3 may create class 3 or any higher number except 99; a negative
    // actor class counts as 0.
    return userClass != Authority::kPowerUserClass && userClass >= qMax(identity.actorClass, 0);
}
