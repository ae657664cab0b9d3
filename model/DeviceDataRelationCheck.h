#pragma once

#include "model/DataSetRelationCheck.h"

// Relates a device (by its ip) and its ownerships (by member tag, or by the
// DN learnt from the device).
class DeviceDataRelationCheck : public DataSetRelationCheck
{
public:
    explicit DeviceDataRelationCheck(const QString &deviceIp);

    bool isRelated(const DataSetItem &item) override;
    int kind() const override { return e_device; }

private:
    QString m_deviceIp;
    QString m_deviceDN;
};
