#pragma once

#include "storageaccess/AuthRequest.h"
#include "storageaccess/InternalAccessCtx.h"

#include <QList>

class DataObjSink;
class LocalStorage;

// The context that runs its queues synchronously on the calling thread
// against the process's storage engine: authentications, then reads, then
// write batches. Every callback has run when execute() returns.
class LocalAccessCtx : public InternalAccessCtx
{
public:
    // Takes ownership of the record.
    explicit LocalAccessCtx(AccessCtxPriv *priv);

    void setFilter(const DataFilter &filter) override;
    // Where the records of the reads of all data go from now on instead of
    // into the read results; null: into the results again.
    void setRecordSink(DataObjSink *sink) { m_sink = sink; }
    void execute(int unused) override;

private:
    // Who reads and writes during one execute, and in which name space.
    struct Identity
    {
        bool authenticated = false;
        QString actor;
        int actorClass = 0;
        QString nameSpace;
    };

    Identity _identity() const;
    void _runAuthentication(LocalStorage &engine, const AuthRequest &request);
    void _runRead(LocalStorage &engine, const Identity &identity, const DataGetRequest &request);
    void _runBatch(LocalStorage &engine, const Identity &identity, const DataSetItemList &batch);
    QList<int> _preCheck(LocalStorage &engine, const Identity &identity,
                         const DataSetItemList &batch);
    int _runItem(LocalStorage &engine, const Identity &identity, const DataSetItem &item);
    int _createUser(LocalStorage &engine, const Identity &identity, const DataSetItem &item);
    static bool _mayCreateClass(const Identity &identity, int userClass);

    DataObjSink *m_sink = nullptr;
};
