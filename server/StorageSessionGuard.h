#pragma once

#include "server/StorageAccessSessionHdlr.h"
#include "server/StorageAccessOpt.h"

#include "model/UserData.h"

class StorageLock;

// One storage session of a helper, held for the length of an operation.
// The constructor acquires the session; the destructor sends the End record
// when the Start record was sent and the End was not, and releases the
// session when it was acquired, so that no return path leaves a session
// open or a Start without its End.
//
// The records go out through the helper's notifySessionWritten for a
// writing operation and notifySessionRead otherwise. A storage lock handed
// over with adoptLock is held until the End record has gone out and freed
// before the session is released.
class StorageSessionGuard
{
public:
    StorageSessionGuard(StorageAccessSessionHdlr &helper, const StorageAccessOpt &opt,
                        const UserCredentialPair &credentials, const QString &token,
                        const QString &customData);
    ~StorageSessionGuard();

    StorageSessionGuard(const StorageSessionGuard &) = delete;
    StorageSessionGuard &operator=(const StorageSessionGuard &) = delete;

    // The status of the acquire: 0, or the negative status that refused it.
    int status() const { return m_status; }
    bool isAcquired() const { return m_status >= 0; }
    // The Start record's ID; empty when the session was not acquired.
    QString sessionId() const;
    const pAccessSessionData &startRecord() const { return m_start; }
    const pAccessSessionData &endRecord() const { return m_end; }

    // Sends the Start record once.
    void sendStart(bool publicBased);
    // Sends the End record once, when the Start record was sent.
    void sendEnd();
    // Takes over a storage lock the caller has locked.
    void adoptLock(StorageLock *lockedLock);
    // Sends a pending End record, unlocks an adopted lock, then releases the
    // session once.
    void release();

private:
    void send(const pAccessSessionData &record);

    StorageAccessSessionHdlr &m_helper;
    StorageLock *m_lock = nullptr;
    bool m_write;
    int m_status;
    pAccessSessionData m_start;
    pAccessSessionData m_end;
    bool m_publicBased = false;
    bool m_startSent = false;
    bool m_endSent = false;
    bool m_released = false;
};
