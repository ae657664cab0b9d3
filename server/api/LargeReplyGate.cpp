#include "server/api/LargeReplyGate.h"

#include <QThread>

#include <malloc.h>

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
    // The allocator keeps what a reply in the making freed in the arena of
    // its connection's thread; with a thread per connection those arenas
    // would each keep a reply's worth of memory. Given back here instead.
    malloc_trim(0);
}
