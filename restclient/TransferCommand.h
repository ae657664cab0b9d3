#pragma once

#include "restclient/CurlWrapPriv.h"

#include <memory>
#include <vector>

// One instruction for the transport thread. It shares ownership of the
// transfer states it names, so a late command never meets a freed state.
struct TransferCommand
{
    enum Code : quint8 { Start = 0, Abort = 1, RestartTimeout = 3 };

    std::vector<std::shared_ptr<CurlWrapPriv>> transfers;
    quint8 code = Start;
};
