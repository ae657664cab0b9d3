/*
 * Implements the context by forwarding each setting and query to the private record it owns. With
 * a null record, setters do nothing and getters answer false, -1 or a null user.
 */
#include "storageaccess/InternalAccessCtx.h"

#include "storageaccess/AccessCtxPriv.h"

InternalAccessCtx::InternalAccessCtx(AccessCtxPriv *priv) : m_priv(priv) {}

InternalAccessCtx::~InternalAccessCtx()
{
    // The context owns the record it was given. Deleting a null record does nothing.
    delete m_priv;
}

void InternalAccessCtx::setUserBased(bool userBased)
{
    if (m_priv)
        m_priv->userBased = userBased;
}

bool InternalAccessCtx::userBased() const
{
    return m_priv && m_priv->userBased;
}

void InternalAccessCtx::setDataWrittenCallback(const DataWrittenCallback &callback)
{
    if (m_priv)
        m_priv->dataWrittenCallback = callback;
}

void InternalAccessCtx::setItemWrittenCallback(const ItemWrittenCallback &callback)
{
    if (m_priv)
        m_priv->itemWrittenCallback = callback;
}

void InternalAccessCtx::setResultCallback(const ResultCallback &callback)
{
    if (m_priv)
        m_priv->resultCallback = callback;
}

bool InternalAccessCtx::hasResult() const
{
    return m_priv && !m_priv->readResults.isEmpty();
}

int InternalAccessCtx::takeResult(DataObjList &out)
{
    if (!hasResult())
        return -1;
    // Results leave in the order they were queued. The oldest list replaces `out` rather than
    // being appended to it.
    out = m_priv->readResults.takeFirst();
    return 0;
}

QSharedPointer<UserData> InternalAccessCtx::session() const
{
    return m_priv ? m_priv->sessionUser : QSharedPointer<UserData>();
}
