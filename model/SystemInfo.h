#pragma once

#include "model/ParamRecord.h"

// The server's system information: version, supported root tags, API prefix,
// size limits and body encoding. A server derives from it to serve values
// taken from its settings.
class SystemInfo : public ParamRecord
{
public:
    enum Key {
        e_Version,
        e_Protocol,
        e_Api,
        e_MaxReqSize,
        e_MaxFileSize,
        e_DataEncoding,
    };

    explicit SystemInfo(const QString &text = QString());
    virtual ~SystemInfo();
    virtual void setValue(int index, const QString &value);
    virtual QString value(int index) const;
};
