/*
 * Delays a callback by tying it to the object's lifetime. schedule arms a delayed deleteLater, and
 * the destructor makes the call unless a guard was set and is gone.
 */
#include "common/SingleShotCallback.h"

#include <QTimer>

SingleShotCallback::~SingleShotCallback()
{
    if (callback && (!m_guarded || m_guard))
        callback(data, value);
}

SingleShotCallback *SingleShotCallback::schedule(int delayMs, Callback callback, void *data,
                                                 int value, QObject *guard)
{
    auto *shot = new SingleShotCallback;
    shot->callback = callback;
    shot->data = data;
    shot->value = value;
    if (guard)
        shot->setGuard(guard);
    QTimer::singleShot(delayMs, shot, &QObject::deleteLater);
    return shot;
}

void SingleShotCallback::setGuard(QObject *guard)
{
    // A null guard passed here still marks the object guarded, so it then never calls.
    m_guard = guard;
    m_guarded = true;
}
