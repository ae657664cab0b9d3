#include "server/api/LargeReplyGate.h"

namespace {
// One at a time: a full read of 10,000 devices takes ~80 MB in the making,
// and the service should stay well under 200 MB with 100 connections. A
// second permit roughly doubles that for a third more throughput.
constexpr int kLargeReplyPermits = 1;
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
