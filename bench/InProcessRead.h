#pragma once

#include <QByteArray>
#include <QList>

// The service's read of all shared data without HTTP: the local storage
// access helper's authenticated read plus the XML writer, as the request
// mapper runs them, timed on several threads at once.
class InProcessRead
{
public:
    struct Result
    {
        double requestsPerSecond = 0;
        double p50Ms = 0;
        double p99Ms = 0;
        int failures = 0;
        qint64 bodyBytes = 0;
    };

    // Needs the public scope of a prepared data set and an initialised
    // server core.
    static Result run(int threads, double seconds);
};
