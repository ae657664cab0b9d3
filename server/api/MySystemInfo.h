#pragma once

#include "model/SystemInfo.h"

#include "PyloVersion.h"

namespace __RequestMapper {

// The server's system information. The size limits live in the ini group
// `listener`: setting one writes it there, reading one reads it from there.
// A missing, non-numeric or non-positive limit reads as the listener's
// default, the size the listener really applies.
class MySystemInfo : public SystemInfo
{
public:
    // The one instance of the process, made safely on first use and never freed.
    static MySystemInfo &instance();

    MySystemInfo();
    ~MySystemInfo() override;

    void setValue(int key, const QString &value) override;
    QString value(int key) const override;

    static constexpr const char *kVersion = PyloVersion::kText;
    static constexpr char kApi[] = "/Quenta/v1/DataStorage";

private:
    static int _iniKey(int key);
};

}
