#pragma once

#include <QObject>
#include <QTimer>

// A timer that calls a callback pair on each timeout: `count` times when
// count is positive (then the timer stops), without end when it is
// negative. Owners set count, callback and data, then start and stop
// `timer` themselves.
class TimerCallback : public QObject
{
    Q_OBJECT

public:
    using Callback = void (*)(void *data);

    TimerCallback();
    ~TimerCallback() override;

    QTimer timer;
    int count = -1;
    Callback callback = nullptr;
    void *data = nullptr;

private slots:
    void slot_timeout();
};
