#pragma once

#include <QObject>
#include <QPointer>

// Like SingleShotCallback, with two untyped words (first, second) as the
// arguments of the call.
class SingleShotDataCallback : public QObject
{
    Q_OBJECT

public:
    using Callback = void (*)(void *first, void *second);

    SingleShotDataCallback() = default;
    ~SingleShotDataCallback() override;

    static SingleShotDataCallback *schedule(int delayMs, Callback callback, void *first,
                                            void *second, QObject *guard = nullptr);

    void setGuard(QObject *guard);

    Callback callback = nullptr;
    void *first = nullptr;
    void *second = nullptr;

private:
    QPointer<QObject> m_guard;
    bool m_guarded = false;
};
