/*
 * Each timeout counts down, stops the timer at zero and calls the stored function with its data.
 */
#include "common/TimerCallback.h"

TimerCallback::TimerCallback()
{
    if (!timer.parent())
        timer.setParent(this);
    connect(&timer, &QTimer::timeout, this, &TimerCallback::slot_timeout);
}

TimerCallback::~TimerCallback()
{
    disconnect(&timer, &QTimer::timeout, this, &TimerCallback::slot_timeout);
}

void TimerCallback::slot_timeout()
{
    // A negative count stays negative, so the timer never stops here.
    if (count > 0)
        --count;
    // The last call finds the timer already stopped.
    if (count == 0)
        timer.stop();
    if (callback)
        callback(data);
}
