#include "server/api/LargeReplyGate.h"

namespace {
// Two at a time. Reads of the storage run side by side, but each full read
// holds its records until the client has taken the reply. Measured with
// 10,000 devices: as many permits as cores (8) gave 8 clients less than
// one client's rate and 100 clients 425 MB; two permits gave 8 clients
// 1.3 times one client's rate and 100 clients 330 MB.
constexpr int kLargeReplyPermits = 2;
}

LargeReplyGate &LargeReplyGate::instance()
{
    static LargeReplyGate gate(kLargeReplyPermits);
    return gate;
}

void LargeReplyGate::_release()
{
    m_permits.release();
    if (m_permits.available() == m_total)
        m_trim.idle();
}
