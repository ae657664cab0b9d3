#pragma once

#include "app/servicelink/InternalEventHdlr.h"

#include "server/StorageAccessHelper.h"

class RemoteStorageAccess;

namespace __SequentialStorageAccessHelper {

// One item of the storage queue: the request as the page made it, the
// session it opens, and its completion. Held by shared pointers; the queue
// keeps a started item alive until it starts the next one.
class InternalResult : public StorageAccessHelper::AsyncResult, public InternalEventHdlr
{
public:
    // What the queue does once the item has ended.
    struct NextStep
    {
        void (*function)(void *context) = nullptr;
        void *context = nullptr;
    };

    InternalResult(const StorageAccessOpt &opt, const QString &hints);
    ~InternalResult() override;

    // The session hints ask for exclusive use of the queue.
    bool isExclusive() const;
    // Ends the item, once: frees the queue, calls the completion pair and
    // the page's delegate, then the next step.
    void finalize();
    // Sets the status and ends the item.
    void finish(int status);

    virtual void run() = 0;

    // The request's credentials as the storage access sends them.
    pDataObj credentialsRecord() const;

    UserCredentialPair credentials;
    // Only reaches the session records in service mode.
    QString token;
    // Local mode: the user class's rights decide.
    bool checkPolicy = true;
    NextStep nextStep;
    // The session's End record, kept from the start of a session opened by
    // the item itself (service mode).
    pAccessSessionData endRecord;

protected:
    // Service mode: the link's storage access with the request time-out
    // set (negative: the default) and the item's session open, the Start
    // record in `start`. Null when the item has ended instead: -7 without
    // a ready link, or the session refused.
    RemoteStorageAccess *prepareRemote(int timeoutMs, pAccessSessionData *start);
    // Opens the item's own session; the Start record into `start`. A
    // negative status ends the item with it and is returned.
    int openSession(pAccessSessionData *start);
    // Marks an unexpected failure in the End record, sends it as a read or
    // written session record, closes the session and ends the item.
    void closeSession(bool asRead, bool publicBased);

private:
    void _markSessionError();
};

}
