#pragma once

#include "model/ParamRecord.h"

// The change-tracking status answer: the number of buffered changes and
// whether the buffer is dirty ("True" or "False").
class DiffStatusParam : public ParamRecord
{
public:
    enum Key {
        e_Count,
        e_Dirty,
    };

    explicit DiffStatusParam(const QString &text = QString());
};
