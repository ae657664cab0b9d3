#pragma once

#include "server/HelperEventHandlerMap.h"
#include "server/StorageAccessHelper.h"
#include "server/StorageSessions.h"

#include "model/AccessSessionData.h"
#include "model/GroupData.h"

// Plays one storage write session the way a storage access helper runs it:
// acquire (through the process's session hooks), Start record, item events,
// End record, release. Lets the tests drive the change tracking and the
// write admission without a database.
class StorageWriteSession
{
public:
    StorageWriteSession() { connectHelperEventHandlers(&m_helper); }
    ~StorageWriteSession() { disconnectHelperEventHandlers(&m_helper); }

    // The acquire hook's status; on admission the Start record is sent.
    int begin(const QString &user, const QString &token, const QString &hints)
    {
        acquire(user, token, hints);
        sendStart();
        return m_status;
    }

    // The acquire hook's status, without the Start record (a helper still
    // locks the storage and checks the login in between).
    int acquire(const QString &user, const QString &token, const QString &hints)
    {
        m_status = m_helper.sessionAcquire(StorageAccessHelper::OptAuthAndWrite(), {user, "pw"}, token,
                                           hints, &m_start, &m_end);
        return m_status;
    }

    // The Start record, when the session was admitted.
    void sendStart()
    {
        if (m_status >= 0 && m_start)
            m_helper.notifySessionWritten(m_start, true, 0);
    }

    void writeGroup(const QString &name, const QString &dn = QString())
    {
        auto group = QSharedPointer<GroupData>::create();
        group->setValue(GroupData::e_group_name, name);
        if (!dn.isNull())
            group->setValue(GroupData::e_DN, dn);
        m_helper.notifyDataWritten({DataSet::e_write, group}, 0);
    }

    // Sends the End record (when the session was admitted) and releases it.
    void finish()
    {
        if (m_status < 0)
            return;
        if (m_end)
            m_helper.notifySessionWritten(m_end, true, 0);
        m_helper.sessionRelease(m_start ? m_start->value(AccessSessionData::e_ID) : QString());
        m_status = -1;
    }

private:
    StorageAccessHelper m_helper;
    pAccessSessionData m_start;
    pAccessSessionData m_end;
    int m_status = -1;
};
