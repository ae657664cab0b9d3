/*
 * Acquire runs the process-wide acquire hook before it prepares and registers a session. Release
 * unregisters the session first and only then calls the release hook. Each read or write
 * notification maps its operation kind to an event code and forwards it through the owned sender.
 */
#include "server/StorageAccessEventHdlr.h"

#include "server/HelperEventCodes.h"
#include "server/InternalHelperEventSender.h"
#include "server/StorageSessions.h"

#include "model/StatusCodes.h"

StorageAccessEventHdlr::StorageAccessEventHdlr()
    : m_sender(new __HelperEventHandler::InternalHelperEventSender)
{
}

StorageAccessEventHdlr::~StorageAccessEventHdlr() = default;

void StorageAccessEventHdlr::notifySessionWritten(pDataObj record, bool publicBased, int error)
{
    if (m_sender)
        m_sender->dataWrittenEvent(record, HelperEventCode::Session, publicBased, error);
}

void StorageAccessEventHdlr::notifySessionRead(pDataObj record, bool publicBased, int error)
{
    if (m_sender)
        m_sender->dataReadEvent(record, HelperEventCode::Session, publicBased, error);
}

int StorageAccessEventHdlr::sessionAcquire(const StorageAccessOpt &opt,
                                           const UserCredentialPair &credentials,
                                           const QString &token, const QString &customData,
                                           pAccessSessionData *start, pAccessSessionData *end)
{
    // The session id is taken from the calling thread, so the hook, the session records and the
    // registration all use the same id.
    const QString id = sessionIdOfThread();
    const SessionAcquireHook hook = sessionAquireCallback();
    // When no hook is installed, every operation is admitted.
    if (hook.function) {
        const int admitted = hook.function(hook.data, this, opt, credentials, token, customData, id);
        // A refused session is never registered, so a later sessionRelease of this id returns
        // false and the release hook does not run for it.
        if (admitted < 0)
            return admitted;
    }
    sessionPrepare(id, opt, credentials, token, customData, start, end);
    registerSessionId(id);
    return 0;
}

bool StorageAccessEventHdlr::sessionRelease(const QString &sessionId)
{
    // Only a registered session reaches the release hook. A session released twice therefore calls
    // it only once.
    if (!unregisterSessionId(sessionId))
        return false;
    const SessionReleaseHook hook = sessionReleasedCallback();
    if (hook.function)
        hook.function(hook.data, sessionId);
    return true;
}

bool StorageAccessEventHdlr::isPublicBased()
{
    return true;
}

void StorageAccessEventHdlr::notifyDataWritten(const DataSetItem &item, int result)
{
    // A negative code means this kind and result send no event.
    const int code = writtenEventCode(item.opt, result);
    if (m_sender && code >= 0)
        m_sender->dataWrittenEvent(item.data, code, isPublicBased(), result);
}

void StorageAccessEventHdlr::notifyDataRead(const DataGetRequest &request, int error,
                                            pDataObj record)
{
    const int code = readEventCode(request.opt);
    if (m_sender && code >= 0)
        m_sender->dataReadEvent(record, code, isPublicBased(), error);
}

int StorageAccessEventHdlr::writtenEventCode(int itemOpt, int result)
{
    // For example, a write that returns 0 made a new record (Created). One that returns Written or
    // UserRightsWritten replaced a record (Replaced). Any other result is WriteFailed, and that
    // event still goes out carrying the failing result.
    switch (itemOpt) {
    case DataSet::e_createUser:
    case DataSet::e_write:
        if (result == 0)
            return HelperEventCode::Created;
        if (result == StorageStatus::Written || result == StorageStatus::UserRightsWritten)
            return HelperEventCode::Replaced;
        return HelperEventCode::WriteFailed;
    case DataSet::e_delete:
        return result == 0 ? HelperEventCode::Deleted : HelperEventCode::WriteFailed;
    case DataSet::e_deleteAll:
        // A failed deleteAll sends no event at all, unlike a failed delete, which sends
        // WriteFailed.
        return result == 0 ? HelperEventCode::DeletedAll : -1;
    default:
        return -1;
    }
}

int StorageAccessEventHdlr::readEventCode(int requestOpt)
{
    // Only the four read kinds have events. Any other kind gives -1, and notifyDataRead then sends
    // nothing.
    switch (requestOpt) {
    case DataGet::R:
        return HelperEventCode::ReadR;
    case DataGet::RALL:
        return HelperEventCode::ReadRALL;
    case DataGet::RU:
        return HelperEventCode::ReadRU;
    case DataGet::RUALL:
        return HelperEventCode::ReadRUALL;
    default:
        return -1;
    }
}
