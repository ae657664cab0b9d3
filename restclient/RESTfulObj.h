#pragma once

// A request in flight.
class RESTfulObj
{
public:
    virtual ~RESTfulObj() = default;

    virtual void restartTimeout() = 0;
    // The request ends as soon as possible; its finished callback still
    // runs, with 499 unless the answer was 200.
    virtual void cancel() = 0;
    // Like cancel, but no callback runs any more.
    virtual void abort() = 0;
    virtual int opt() const = 0;
    virtual int subOpt() const = 0;
    virtual bool isFinished() const = 0;
};
