#pragma once

#include "model/DataFilter.h"
#include "model/ParamRecord.h"

// The text form of a read filter: "Opt" the attribute name, "Mode" the mode
// name, "Arguments" the values joined by ",".
class DataFilterParam : public ParamRecord
{
public:
    enum Key {
        e_Opt,
        e_Mode,
        e_Arguments,
    };

    explicit DataFilterParam(const QString &text = QString());
    // The empty filter gives a record without entries.
    explicit DataFilterParam(const DataFilter &filter);
};
