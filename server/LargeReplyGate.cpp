#include "server/LargeReplyGate.h"

#include <malloc.h>

namespace {
// Building a reply is work for one core; two at a time keep a second
// core busy while one reply is being read, and bound the memory to two
// replies in the making.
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
    // The allocator keeps what a reply in the making freed in the arena of
    // its connection's thread; with a thread per connection those arenas
    // would each keep a reply's worth of memory. Given back here instead.
    malloc_trim(0);
}
