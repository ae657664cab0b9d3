#include "server/api/LargeReplyGate.h"

#include <QThread>

#include <algorithm>

namespace {
// As many as the machine has cores: reads of the storage run side by side,
// so more full reads at a time than cores would only share the cores and
// each hold its reply in the making longer.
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
