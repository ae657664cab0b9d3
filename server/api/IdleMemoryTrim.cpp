/*
 * Runs one background thread that trims the allocator. idle() arms it and busy() disarms it; both
 * bump an activity counter the thread watches.
 */
#include "server/api/IdleMemoryTrim.h"

#include <malloc.h>

IdleMemoryTrim::~IdleMemoryTrim()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void IdleMemoryTrim::busy()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_activity;
    m_armed = false;
}

void IdleMemoryTrim::idle()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_activity;
        m_armed = true;
        if (!m_thread.joinable())
            m_thread = std::thread([this] { _run(); });
    }
    m_wake.notify_all();
}

void IdleMemoryTrim::_run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        // Sleeps until idle() arms it. The count taken next reveals any busy() or idle() during
        // the idle wait.
        m_wake.wait(lock, [this] { return m_stop || m_armed; });
        const quint64 activity = m_activity;
        // Woken early by a reply (or the end): wait for the next idle().
        if (m_wake.wait_for(lock, m_idle, [&] { return m_stop || m_activity != activity; }))
            continue;
        // The lock is dropped around malloc_trim so busy() and idle() are not held up by it.
        m_armed = false;
        lock.unlock();
        malloc_trim(0);
        ++m_trims;
        lock.lock();
    }
}
