/*
 * Receives storage events on the worker thread and routes them. Access-session Start and End
 * records open and close write sessions, user records may drop that user's buffers, and records of
 * kinds 1 through 3 (group to ownership) are appended to the change records of the other sessions'
 * buffers. Open sessions form a stack, and the latest one is taken as the writer of each change. A
 * count of the open sessions that hold the data lock makes only the first of them take it and only
 * the last End give it back.
 */
#include "server/tracking/DiffDelegate.h"

#include "server/tracking/DiffDataLock.h"
#include "server/tracking/DiffEventParams.h"
#include "server/HelperEventCodes.h"
#include "server/tracking/SafeBufferTracker.h"
#include "server/tracking/TrackingLog.h"
#include "server/SessionTokens.h"
#include "server/StorageAccessHelper.h"

#include "model/AccessSessionData.h"
#include "model/StatusCodes.h"
#include "model/UserData.h"

#include <QThread>

namespace _datadiffhandler {

namespace {
constexpr int kUser = 0;
constexpr int kGroup = 1;
constexpr int kOwnership = 3;
// Result of a stored user whose class, credential or access settings changed.
constexpr int kUserRightsChanged = 2;

quintptr threadId()
{
    return quintptr(QThread::currentThreadId());
}

// Created and Replaced both become a write; any other event gives e_none, which applyChange drops
// before touching any buffer.
int itemOptOf(int event)
{
    switch (event) {
    case HelperEventCode::Created:
    case HelperEventCode::Replaced:
        return DataSet::e_write;
    case HelperEventCode::Deleted:
        return DataSet::e_delete;
    case HelperEventCode::DeletedAll:
        return DataSet::e_deleteAll;
    default:
        return DataSet::e_none;
    }
}

// dirty is set from the count after the append: true while any item of the three kinds is
// buffered, false if the record ends up empty.
void appendChange(const pSelfExpiredBuffer &buffer, const DataSetItem &item, int kind)
{
    buffer->record->changes.append(item, kind);
    buffer->record->dirty = buffer->record->count() > 0;
}
}

DiffDelegate::DiffDelegate(SafeBufferTracker *tracker, DiffDataLock *dataLock, ReleaseCallback release,
                           void *releaseData)
    : m_tracker(tracker), m_dataLock(dataLock), m_release(release), m_releaseData(releaseData)
{
}

int DiffDelegate::dataTypeMask()
{
    return addDataTypeToMask(4, 0);
}

QString DiffDelegate::name()
{
    return QStringLiteral("DiffDelegate");
}

void DiffDelegate::onEvent(pDataObj obj, int event, bool public_based, int error)
{
    if (!obj)
        return;
    // Access-session records only bracket write sessions; a StartEnd value other than Start or End
    // is ignored, and none of these records reaches the change handling below.
    if (const AccessSessionData *session = AccessSessionData::castDataObj(obj)) {
        const QString startEnd = session->value(AccessSessionData::e_StartEnd);
        if (startEnd == QLatin1String("Start"))
            sessionStarted(*session);
        else if (startEnd == QLatin1String("End"))
            sessionEnded(*session);
        return;
    }
    const int kind = dataObjKind(obj);
    if (kind == kUser)
        applyUserChange(obj, event, error);
    else if (kind >= kGroup && kind <= kOwnership)
        applyChange(obj, kind, event, public_based);
}

void DiffDelegate::sessionStarted(const AccessSessionData &record)
{
    WriteSession session;
    session.id = record.value(AccessSessionData::e_ID);
    session.user = record.value(AccessSessionData::e_UserName);
    const QString token = record.value(AccessSessionData::e_UserToken);
    session.sessionKey = diffEventParams(session.user, token);
    // A writer with the system token never has its own buffer restarted in applyChange.
    session.system = token == systemToken();
    // A deletion of users brackets several storage operations that each take
    // the storage lock on their own, other writers' sessions among them.
    // Holding the data lock across it would stall every session check for
    // its whole length, so its changes are applied one event at a time.
    session.holdsDataLock =
        record.value(AccessSessionData::e_Opt).toInt() != StorageAccessHelper::OptDeleteUserAndAllData().kind;
    // Only the first lock-holding session takes the mutex; nested ones just count. For example,
    // two nested holding Starts give a depth of 2, and the lock is given back only at the second
    // matching End.
    if (session.holdsDataLock && m_lockDepth++ == 0)
        m_dataLock->holdForDelegate();
    m_sessions.append(session);
    qCDebug(lcTracking).noquote() << "DiffDelegate::onEvent lock data" << session.user
                                  << threadId();
}

void DiffDelegate::sessionEnded(const AccessSessionData &record)
{
    const QString id = record.value(AccessSessionData::e_ID);
    const QString user = record.value(AccessSessionData::e_UserName);
    const QString sessionKey = diffEventParams(user, record.value(AccessSessionData::e_UserToken));
    // Searches from the latest session back and matches both id and key, so the innermost matching
    // session is closed. An End with no match closes nothing but still reaches the release
    // callback.
    for (int i = m_sessions.size() - 1; i >= 0; --i) {
        const WriteSession &open = m_sessions.at(i);
        if (open.id != id || open.sessionKey != sessionKey)
            continue;
        if (open.holdsDataLock && --m_lockDepth == 0)
            m_dataLock->releaseFromDelegate();
        m_sessions.removeAt(i);
        break;
    }
    if (m_release)
        m_release(m_releaseData, sessionKey, id);
    qCDebug(lcTracking).noquote() << "DiffDelegate::onEvent unlock data" << user << threadId();
}

void DiffDelegate::abandonSessions()
{
    // holdForDelegate ran once for any depth above 0, so one release balances it.
    if (m_lockDepth > 0)
        m_dataLock->releaseFromDelegate();
    m_lockDepth = 0;
    m_sessions.clear();
}

DiffDelegate::WriteSession DiffDelegate::currentWriter() const
{
    // With no open session the writer is a default one: not system, with an empty key and user.
    return m_sessions.isEmpty() ? WriteSession() : m_sessions.constLast();
}

void DiffDelegate::applyChange(const pDataObj &obj, int kind, int event, bool publicBased)
{
    const DataSetItem item{itemOptOf(event), obj};
    if (item.opt == DataSet::e_none)
        return;
    const WriteSession writer = currentWriter();
    // Takes the data lock for this change only when no lock-holding session has it already, as
    // during a deletion of users or outside any session.
    DiffDataLock::WorkerLocker locker(m_dataLock);

    if (!writer.system) {
        // The writer's own buffer is looked up without being created, and its timer is restarted
        // so that an active writer's buffer does not expire.
        const pSelfExpiredBuffer own = m_tracker->findBuffer(writer.sessionKey, publicBased, false);
        if (own && own->record) {
            own->restart();
            own->record->changes.contains(item, kind);
        }
    }
    // A public change goes to every other public buffer, whatever its user.
    if (publicBased) {
        for (const pSelfExpiredBuffer &buffer : m_tracker->otherBuffers(writer.sessionKey, true)) {
            if (buffer->record)
                appendChange(buffer, item, kind);
        }
        return;
    }
    // A private change dirties the privileged sessions, and reaches only the other private buffers
    // of the same user.
    m_tracker->markSystemSessionsDirty();
    for (const pSelfExpiredBuffer &buffer : m_tracker->otherBuffers(writer.sessionKey, false)) {
        if (buffer->record && buffer->userName() == writer.user)
            appendChange(buffer, item, kind);
    }
}

void DiffDelegate::applyUserChange(const pDataObj &obj, int event, int error)
{
    DiffDataLock::WorkerLocker locker(m_dataLock);
    m_tracker->markSystemSessionsDirty();
    // Any user event dirties the privileged sessions. Only a Replaced with error 2 or a Deleted
    // removes that user's buffers, the system session excepted.
    const bool rightsChanged = event == HelperEventCode::Replaced && error == kUserRightsChanged;
    if (!rightsChanged && event != HelperEventCode::Deleted)
        return;
    const QString userName = obj->value(UserData::e_user_name);
    qCDebug(lcTracking).noquote() << "DiffDelegate remove user session" << userName;
    m_tracker->existSimilarAndDelete(userName);
}

}
