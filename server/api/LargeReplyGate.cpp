#include "server/api/LargeReplyGate.h"

#include <QThread>

#include <algorithm>

namespace {
// One per core, at least two. A full read writes its reply while it reads,
// so it holds no records after the read and its permit goes back before
// the client takes the body.
int largeReplyPermits()
{
    return std::max(2, QThread::idealThreadCount());
}
}

LargeReplyGate &LargeReplyGate::instance()
{
    static LargeReplyGate gate(largeReplyPermits());
    return gate;
}

void LargeReplyGate::_release()
{
    m_permits.release();
    if (m_permits.available() == m_total)
        m_trim.idle();
}
