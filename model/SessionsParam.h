/*
 * Declares the session list record, whose only key is e_Sessions.
 */
#pragma once

#include "model/ParamRecord.h"

// Session list vocabulary.
class SessionsParam : public ParamRecord
{
public:
    enum Key {
        e_Sessions,
    };

    explicit SessionsParam(const QString &text = QString());
};
