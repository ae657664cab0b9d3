#pragma once

#include "storageaccess/DataStorageAccess.h"

// A context that keeps its queues, results, session user and settings in a
// private record it owns. Without a record every operation does nothing and
// answers its empty value.
class InternalAccessCtx : public DataStorageAccess::AccessCtx
{
public:
    ~InternalAccessCtx() override;

    void setUserBased(bool userBased) override;
    bool userBased() const override;
    void setDataWrittenCallback(const DataWrittenCallback &callback) override;
    void setItemWrittenCallback(const ItemWrittenCallback &callback) override;
    void setResultCallback(const ResultCallback &callback) override;
    bool hasResult() const override;
    int takeResult(DataObjList &out) override;
    QSharedPointer<UserData> session() const override;

    // The record the front end queues into; null when there is none.
    AccessCtxPriv *priv() const { return m_priv; }

protected:
    // Takes ownership of the record.
    explicit InternalAccessCtx(AccessCtxPriv *priv);

private:
    AccessCtxPriv *m_priv;
};
