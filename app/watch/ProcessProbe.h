#pragma once

#include <QString>

// Tells whether a program of one user runs on this machine. The controller
// watch asks it from its worker thread; tests put a probe of their own in
// its place.
class ProcessProbe
{
public:
    enum Answer {
        NotRunning,
        Running,
        // The probe could not tell in time (or at all): the watch then keeps
        // the state it had.
        NoAnswer,
    };

    virtual ~ProcessProbe() = default;

    // Whether a process of the user whose program file has exactly this base
    // name (letter case counts) runs; NoAnswer when that cannot be told within
    // timeoutMs.
    virtual Answer probe(const QString &programName, int timeoutMs) = 0;
};
