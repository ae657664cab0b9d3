#pragma once

#include <QString>

class RESTfulObj;

// Keeps the requests that one client object has in flight.
class RESTfulObjTracker
{
public:
    virtual ~RESTfulObjTracker() = default;

    virtual void add(RESTfulObj *request) = 0;
    virtual int count() const = 0;
    virtual bool exists(int commandCode, int accessKind) const = 0;
    virtual bool isFinished(int commandCode, int accessKind) const = 0;
    virtual bool restartTimeout(int commandCode, int accessKind) = 0;

    QString name;
};
