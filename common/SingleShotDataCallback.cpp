/*
 * Works like SingleShotCallback, with two pointer arguments. schedule arms a delayed deleteLater,
 * and the destructor passes first and second unless a guard was set and is gone.
 */
#include "common/SingleShotDataCallback.h"

#include <QTimer>

SingleShotDataCallback::~SingleShotDataCallback()
{
    // The QPointer turns null when the guard object is destroyed, and that is what this test sees.
    if (callback && (!m_guarded || m_guard))
        callback(first, second);
}

SingleShotDataCallback *SingleShotDataCallback::schedule(int delayMs, Callback callback,
                                                         void *first, void *second, QObject *guard)
{
    auto *shot = new SingleShotDataCallback;
    shot->callback = callback;
    shot->first = first;
    shot->second = second;
    if (guard)
        shot->setGuard(guard);
    QTimer::singleShot(delayMs, shot, &QObject::deleteLater);
    return shot;
}

void SingleShotDataCallback::setGuard(QObject *guard)
{
    m_guard = guard;
    m_guarded = true;
}
