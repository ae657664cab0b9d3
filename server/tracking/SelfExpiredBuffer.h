#pragma once

#include "server/tracking/SessionDiffBuffer.h"

#include "common/TimerCallback.h"

#include <QString>

#include <atomic>

class DiffDataLock;

// One session's change buffer with its lifetime. The timer runs on the
// change-tracking worker thread; when it fires without having been restarted
// the buffer expires: its change record is dropped and the expiry callback
// hears of it. An expired buffer counts as absent.
class SelfExpiredBuffer : public TimerCallback
{
public:
    using ExpiredCallback = void (*)(void *data, SelfExpiredBuffer *buffer);

    SelfExpiredBuffer(const QString &ownerKey, bool publicBased, DiffDataLock *dataLock);

    const QString &ownerKey() const { return m_ownerKey; }
    // Read from the key once: the tracking asks for them of every buffer
    // at every write.
    const QString &userName() const { return m_userName; }
    bool hasPrivilegedToken() const { return m_privilegedToken; }
    bool isPublic() const { return m_public; }
    // Readable from any thread without the data lock.
    bool isExpired() const { return m_expired.load(); }

    // Worker thread: (re)starts the timer with the lifetime, without limit.
    void restart();
    void expired();

    // Null after expiry. Guarded by the data lock; written only on the
    // worker thread.
    pSessionDiffBuffer record;
    // Milliseconds; worker thread only.
    int lifetime = 60000;
    ExpiredCallback expiredCallback = nullptr;
    void *expiredData = nullptr;

private:
    QString m_ownerKey;
    QString m_userName;
    bool m_privilegedToken;
    bool m_public;
    DiffDataLock *m_dataLock;
    std::atomic_bool m_expired{false};
};
