#pragma once

#include <QObject>
#include <QPointer>

// Calls a callback pair (data, value) once, when the event loop deletes the
// object after a delay, so the call never happens inside the scheduling
// call. An object deleted earlier still calls its pair from its destructor;
// one whose deletion never happens never calls it. When a guard object is
// given and is gone by then, nothing is called: a closed dialog is never
// called back.
class SingleShotCallback : public QObject
{
    Q_OBJECT

public:
    using Callback = void (*)(void *data, int value);

    SingleShotCallback() = default;
    ~SingleShotCallback() override;

    // Creates the object and has the event loop delete it after delayMs.
    static SingleShotCallback *schedule(int delayMs, Callback callback, void *data, int value,
                                        QObject *guard = nullptr);

    void setGuard(QObject *guard);

    Callback callback = nullptr;
    void *data = nullptr;
    int value = 0;

private:
    QPointer<QObject> m_guard;
    bool m_guarded = false;
};
