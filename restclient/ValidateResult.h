#pragma once

#include <QString>

struct ValidateResult
{
    QString message;
    bool ok = false;
};
