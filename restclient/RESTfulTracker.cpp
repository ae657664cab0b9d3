/*
 * Keeps the in-flight requests in a list and finds them by command code and access kind. add
 * registers a request and connects its destroyed signal, so slot_destroyed drops the entry when
 * the object goes away. Lookups, cancels and the destructor loop over a copy of the list, so the
 * loop stays valid even if the list changes while a request is aborted or cancelled.
 */
#include "restclient/RESTfulTracker.h"

#include "restclient/RESTfulObjPriv.h"

RESTfulTracker::~RESTfulTracker()
{
    const QList<Tracked> requests = m_requests;
    for (const Tracked &tracked : requests)
        tracked.request->abort();
}

void RESTfulTracker::add(RESTfulObj *request)
{
    // Any request that is not a RESTfulObjPriv is ignored and never tracked.
    auto *priv = dynamic_cast<RESTfulObjPriv *>(request);
    if (!priv)
        return;
    connect(priv, &QObject::destroyed, this, &RESTfulTracker::slot_destroyed);
    // The QObject pointer is stored separately because destroyed delivers a plain QObject*, and at
    // that point the derived part is already gone. Matching on the stored pointer needs no cast.
    m_requests.append(Tracked{priv, priv});
}

RESTfulObjPriv *RESTfulTracker::find(int commandCode, int accessKind) const
{
    const QList<Tracked> requests = m_requests;
    for (const Tracked &tracked : requests) {
        if (tracked.request->opt() == commandCode
            && (accessKind == -1 || tracked.request->subOpt() == accessKind))
            return tracked.request;
    }
    return nullptr;
}

// exists and isFinished ignore the access kind; they look only at the first request with this
// command code.
bool RESTfulTracker::exists(int commandCode, int) const
{
    return find(commandCode, -1) != nullptr;
}

bool RESTfulTracker::isFinished(int commandCode, int) const
{
    const RESTfulObjPriv *request = find(commandCode, -1);
    return request && request->isFinished();
}

bool RESTfulTracker::restartTimeout(int commandCode, int accessKind)
{
    RESTfulObjPriv *request = find(commandCode, accessKind);
    if (!request)
        return false;
    request->restartTimeout();
    return true;
}

void RESTfulTracker::cancelAll()
{
    const QList<Tracked> requests = m_requests;
    for (const Tracked &tracked : requests)
        tracked.request->cancel();
}

// The access kind must match exactly here; -1 is not a wildcard as it is in find. Only the first
// match is cancelled.
bool RESTfulTracker::cancel(int commandCode, int accessKind)
{
    const QList<Tracked> requests = m_requests;
    for (const Tracked &tracked : requests) {
        if (tracked.request->opt() == commandCode && tracked.request->subOpt() == accessKind) {
            tracked.request->cancel();
            return true;
        }
    }
    return false;
}

void RESTfulTracker::slot_destroyed(QObject *object)
{
    for (int i = 0; i < m_requests.size(); ++i) {
        if (m_requests.at(i).object == object) {
            m_requests.removeAt(i);
            return;
        }
    }
}
