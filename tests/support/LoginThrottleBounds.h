#pragma once

#include "server/api/LoginThrottle.h"

#include <algorithm>

// The most failed logins the login throttle lets through within a window
// that starts with its keys fresh, whatever the number of connections.
namespace LoginThrottleBounds {

using Milliseconds = LoginThrottle::Milliseconds;

// Of one key (one address; one name from one address), each attempt tried
// as soon as allowed: the free failures, then one a step after the last
// failure, the step doubling up to its cap.
inline int ofOneKey(Milliseconds window, Milliseconds step)
{
    int admitted = LoginThrottle::freeFailures;
    Milliseconds at {0};
    for (int doublings = 0;; ++doublings) {
        at += step * std::min(LoginThrottle::maxSteps, 1 << std::min(doublings, 30));
        if (at > window)
            return admitted;
        ++admitted;
    }
}

// Of one name from `addresses` addresses with one connection each: each
// address's first attempt, then the name's ceiling with its burst.
inline int ofOneNameSpread(int addresses, Milliseconds window, Milliseconds step)
{
    const Milliseconds interval = step * LoginThrottle::ceilingSteps;
    return addresses + LoginThrottle::ceilingBurst + int(window / interval) + 1;
}

}
