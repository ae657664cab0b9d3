/*
 * Routes each timeout to this object's onTimeout through the callback pair.
 */
#include "common/TimerDelegate.h"

#include "common/CallbackPair.h"

TimerDelegate::TimerDelegate()
{
    callback = &memberCallback<&TimerDelegate::onTimeout>;
    data = this;
}
