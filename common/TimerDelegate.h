#pragma once

#include "common/TimerCallback.h"

// A TimerCallback that calls its own onTimeout instead of a pair.
class TimerDelegate : public TimerCallback
{
    Q_OBJECT

public:
    TimerDelegate();

    virtual void onTimeout() = 0;
};
