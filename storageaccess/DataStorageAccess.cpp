/*
 * Implements the local front end as queueing calls: each operation looks up the context's record
 * through _priv or _sessionPriv, builds DataGetRequests or DataSetItem batches and appends them to
 * AccessCtxPriv for the context's execute() to run later. Remote-store settings and the context's
 * filter and timeout hooks do nothing in this base. User records are copied into new pDataObj
 * items, while writeDataSet queues the caller's items as given.
 */
#include "storageaccess/DataStorageAccess.h"

#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"
#include "storageaccess/AccessCtxPriv.h"
#include "storageaccess/InternalAccessCtx.h"

DataStorageAccess::DataStorageAccess() = default;

DataStorageAccess::~DataStorageAccess() = default;

DataStorageAccess::AccessCtx *DataStorageAccess::accessCtx() const
{
    return m_ctx.data();
}

void DataStorageAccess::setAuthenticateUserData(const pDataObj &) {}

bool DataStorageAccess::setDataEncoding(const QString &)
{
    return false;
}

void DataStorageAccess::setMaxReqSize(int) {}

int DataStorageAccess::authenticate(const QString &userName, const QString &password,
                                    const QStringList &loginArguments)
{
    AccessCtxPriv *priv = _priv();
    if (!priv)
        return -1;
    // A new authentication drops the session user at once, so every call that needs a session
    // answers -9 until a session user is set again.
    priv->sessionUser.reset();
    priv->authRequests.append(AuthRequest{userName, password, loginArguments});
    return 0;
}

int DataStorageAccess::createUser(const UserData &user)
{
    if (!_priv())
        return -1;
    // Creating a user needs no session user, unlike writeUser and deleteUsers; the record is
    // copied, so later edits by the caller do not reach the queue.
    return _queueBatch({DataSetItem{DataSet::e_createUser, pDataObj(new UserData(user))}});
}

int DataStorageAccess::writeUser(const UserData &user)
{
    int status = 0;
    if (!_sessionPriv(status))
        return status;
    // Values and initial values as the caller has them; a fresh record otherwise.
    auto copy = new UserData(user);
    copy->markClean();
    return _queueBatch({DataSetItem{DataSet::e_write, pDataObj(copy)}});
}

int DataStorageAccess::deleteUser(const QString &userName)
{
    return deleteUsers(QStringList{userName});
}

int DataStorageAccess::deleteUsers(const QStringList &userNames)
{
    int status = 0;
    if (!_sessionPriv(status))
        return status;
    DataSetItemList batch;
    // One e_delete item per name, each a UserData holding only its name, all in one batch; an
    // empty list queues nothing yet answers 0 when a session exists.
    for (const QString &name : userNames) {
        auto user = new UserData;
        user->setValue(UserData::e_user_name, name);
        batch.append(DataSetItem{DataSet::e_delete, pDataObj(user)});
    }
    return _queueBatch(batch);
}

int DataStorageAccess::readUser(const QString &userName)
{
    return _queueRead(DataGet::RU, userName);
}

int DataStorageAccess::readAllUsers()
{
    return _queueRead(DataGet::RUALL, QString(""));
}

int DataStorageAccess::readAllData()
{
    return _queueRead(DataGet::RALL, QString(""));
}

int DataStorageAccess::deleteAllData()
{
    int status = 0;
    AccessCtxPriv *priv = _sessionPriv(status);
    if (!priv)
        return status;
    // Three e_deleteAll items, one per record kind, each carrying only the session user's name as
    // its owner.
    const QString owner = priv->sessionUser->value(UserData::e_user_name);
    auto group = new GroupData;
    group->setValue(GroupData::e_owner, owner);
    auto device = new DeviceData;
    device->setValue(DeviceData::e_owner, owner);
    auto ownership = new Ownership;
    ownership->setValue(Ownership::e_owner, owner);
    return _queueBatch({DataSetItem{DataSet::e_deleteAll, pDataObj(group)},
                        DataSetItem{DataSet::e_deleteAll, pDataObj(device)},
                        DataSetItem{DataSet::e_deleteAll, pDataObj(ownership)}});
}

int DataStorageAccess::writeData(const DataSetItem &item)
{
    return writeDataSet(DataSetItemList{item});
}

int DataStorageAccess::writeDataSet(const DataSetItemList &items)
{
    int status = 0;
    if (!_sessionPriv(status))
        return status;
    return _queueBatch(items);
}

AccessCtxPriv *DataStorageAccess::_priv() const
{
    // Null both without a context and when the context has no record.
    return m_ctx ? m_ctx->priv() : nullptr;
}

AccessCtxPriv *DataStorageAccess::_sessionPriv(int &status) const
{
    AccessCtxPriv *priv = _priv();
    if (!priv) {
        status = -1;
        return nullptr;
    }
    if (!priv->sessionUser) {
        // A context without a session user, such as before authentication or right after
        // authenticate() reset it.
        status = -9;
        return nullptr;
    }
    status = 0;
    return priv;
}

int DataStorageAccess::_queueRead(int opt, const QString &argument)
{
    int status = 0;
    AccessCtxPriv *priv = _sessionPriv(status);
    if (priv)
        priv->readRequests.append(DataGetRequest{opt, argument});
    return status;
}

int DataStorageAccess::_queueBatch(const DataSetItemList &batch)
{
    AccessCtxPriv *priv = _priv();
    if (!priv)
        return -1;
    if (!batch.isEmpty())
        priv->writeBatches.append(batch);
    return 0;
}

DataStorageAccess::AccessCtx::~AccessCtx() = default;

// The filter is ignored here; nothing in this base sets AccessCtxPriv's filter.
void DataStorageAccess::AccessCtx::setFilter(const DataFilter &) {}

// This base never reports busy; a subclass may override it.
bool DataStorageAccess::AccessCtx::isBusy() const
{
    return false;
}

// Neither timeout hook does anything in this base.
void DataStorageAccess::AccessCtx::setTimeout(int) {}

void DataStorageAccess::AccessCtx::restartReadTimeout() {}
