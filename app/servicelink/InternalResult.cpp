/*
 * Implements the shared life cycle of storage queue items: it builds an item from an option and
 * hints, opens and closes the item's own session, and marks unexpected failures in the End record.
 * Both finish and closeSession lead to finalize, which frees the queue, notifies the delegate and
 * then runs the next step.
 */
#include "app/servicelink/InternalResult.h"

#include "app/servicelink/SequentialQueue.h"
#include "app/servicelink/ServiceHandler.h"

#include "model/AccessSessionData.h"
#include "model/StatusCodes.h"
#include "restclient/RemoteStorageAccess.h"

#include <QDebug>

namespace __SequentialStorageAccessHelper {

namespace {
const QString kTrue = QStringLiteral("True");

// Statuses that answer the request as such; any other failure is unexpected.
bool isExpectedFailure(int status)
{
    switch (status) {
    case StorageStatus::NotFound:
    case StorageStatus::Exists:
    case StorageStatus::Forbidden:
    case StorageStatus::Ambiguous:
    case StorageStatus::LeftOutOfBatch:
        return true;
    default:
        return false;
    }
}
}

InternalResult::InternalResult(const StorageAccessOpt &opt, const QString &hints)
{
    this->opt = opt;
    customData = hints;
}

InternalResult::~InternalResult() = default;

bool InternalResult::isExclusive() const
{
    // Only the exact text True in the exclusive hint counts; a missing or different value means
    // shared use.
    return StorageAccessHelper::SessionCustomData(customData)
               .value(StorageAccessHelper::SessionCustomData::e_SessionExclusiveHint)
           == kTrue;
}

void InternalResult::finalize()
{
    // This keeps the end once-only: a second finish or close after the item has ended does
    // nothing.
    if (isFinished())
        return;
    qDebug() << "InternalResult finalize opt" << opt.name;
    // The queue is freed and the delegate told before the next step runs, so the next step finds
    // the queue free.
    SequentialQueue::instance().itemEnded(this);
    notifyFinished();
    const NextStep next = nextStep;
    if (next.function)
        next.function(next.context);
}

void InternalResult::finish(int status)
{
    this->status = status;
    finalize();
}

pDataObj InternalResult::credentialsRecord() const
{
    auto user = QSharedPointer<UserData>::create();
    user->setValue(UserData::e_user_name, credentials.userName);
    user->setValue(UserData::e_credential, credentials.credential);
    return user;
}

RemoteStorageAccess *InternalResult::prepareRemote(int timeoutMs, pAccessSessionData *start)
{
    RemoteStorageAccess *access = ServiceHandler::instance()->remoteStorageAccess();
    if (!access) {
        // Without a link access the item ends with NoStatus and opens no session.
        finish(StorageStatus::NoStatus);
        return nullptr;
    }
    access->accessCtx()->setTimeout(timeoutMs);
    // A refused session has already ended the item inside openSession, so only null is returned
    // here.
    return openSession(start) < 0 ? nullptr : access;
}

int InternalResult::openSession(pAccessSessionData *start)
{
    pAccessSessionData end;
    const int acquired = sessionAcquire(opt, credentials, token, customData, start, &end);
    if (acquired < 0) {
        finish(acquired);
        return acquired;
    }
    // The End record is kept only on success; closeSession sends and releases only a set record.
    endRecord = end;
    return 0;
}

void InternalResult::closeSession(bool asRead, bool publicBased)
{
    if (endRecord) {
        // A zero or positive status is never marked, and neither are the five statuses listed
        // above. Any other negative status gets the error hint.
        if (status < 0 && !isExpectedFailure(status))
            _markSessionError();
        if (asRead)
            notifySessionRead(endRecord, publicBased, 0);
        else
            notifySessionWritten(endRecord, publicBased, 0);
        // The session is released by its ID after the End record has gone out. The item then ends
        // even when no session was open.
        sessionRelease(endRecord->value(AccessSessionData::e_ID));
    }
    finalize();
}

void InternalResult::_markSessionError()
{
    StorageAccessHelper::SessionCustomData hints(endRecord->value(AccessSessionData::e_CustomData));
    hints.setValue(StorageAccessHelper::SessionCustomData::e_SessionErrorHint, kTrue);
    endRecord->setValue(AccessSessionData::e_CustomData, hints.toString());
}

}
