/*
 * Builds a buffer whose timer callback is its own expired method, with the user name and the
 * privileged-token flag read once from its key. An expiry drops the record under the data lock and
 * then tells the tracker.
 */
#include "server/tracking/SelfExpiredBuffer.h"

#include "server/tracking/DiffDataLock.h"
#include "server/tracking/DiffEventParams.h"
#include "server/tracking/TrackingLog.h"
#include "server/SessionTokens.h"

#include "common/CallbackPair.h"

SelfExpiredBuffer::SelfExpiredBuffer(const QString &ownerKey, bool publicBased, DiffDataLock *dataLock)
    : record(new SessionDiffBuffer(ownerKey, publicBased)),
      m_ownerKey(ownerKey),
      m_userName(sessionKeyUserName(ownerKey)),
      m_privilegedToken(isSystemToken(sessionKeyToken(ownerKey))),
      m_public(publicBased),
      m_dataLock(dataLock)
{
    count = -1;
    callback = &memberCallback<&SelfExpiredBuffer::expired>;
    data = this;
}

void SelfExpiredBuffer::restart()
{
    count = -1;
    // A negative lifetime starts the timer with 0.
    timer.start(qMax(0, lifetime));
}

void SelfExpiredBuffer::expired()
{
    qCDebug(lcTracking).noquote() << "SelfExpiredBuffer expired, owner =" << m_userName;
    timer.stop();
    {
        DiffDataLock::WorkerLocker locker(m_dataLock);
        // The record is dropped before the expired flag is set, both under the data lock.
        record.reset();
        m_expired.store(true);
    }
    if (expiredCallback)
        expiredCallback(expiredData, this);
}
