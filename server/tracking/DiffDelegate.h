#pragma once

#include "server/HelperEventDelegate.h"

#include <QList>
#include <QString>

class AccessSessionData;
class DiffDataLock;
class SafeBufferTracker;

namespace _datadiffhandler {

// Turns the storage write events that reach the change tracking's worker
// thread into buffered changes of the other sessions. A write session's
// Start record takes the data lock for the whole session, so that request
// threads see a write's changes only once they are all applied; its End
// record gives it back and hands the session to the release callback.
class DiffDelegate : public HelperEventDelegate
{
public:
    // Called at the end of every write session with the session key and the
    // session id of its End record.
    using ReleaseCallback = void (*)(void *data, const QString &sessionKey, const QString &sessionId);

    DiffDelegate(SafeBufferTracker *tracker, DiffDataLock *dataLock, ReleaseCallback release, void *releaseData);

    int dataTypeMask() override;
    void onEvent(pDataObj obj, int event, bool public_based, int error) override;
    QString name() override;

    // Worker thread, before it stops: forgets the open write sessions and
    // gives the data lock back.
    void abandonSessions();

private:
    struct WriteSession
    {
        QString id;
        QString user;
        QString sessionKey;
        bool system = false;
        bool holdsDataLock = false;
    };

    void sessionStarted(const AccessSessionData &record);
    void sessionEnded(const AccessSessionData &record);
    void applyChange(const pDataObj &obj, int kind, int event, bool publicBased);
    void applyUserChange(const pDataObj &obj, int event, int error);
    WriteSession currentWriter() const;

    SafeBufferTracker *m_tracker;
    DiffDataLock *m_dataLock;
    ReleaseCallback m_release;
    void *m_releaseData;
    // Open write sessions, the latest last. Sessions nest when a deletion of
    // users brackets other writers' sessions.
    QList<WriteSession> m_sessions;
    int m_lockDepth = 0;
};

}
