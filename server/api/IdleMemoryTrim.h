#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Gives the memory the allocator keeps back to the system once large
// replies have stopped for a while. Making a reply of the whole data frees
// its text and compressed pieces, and a read collected for a group
// visibility frees its records; the allocator would otherwise keep that
// memory in its arenas. Never trims while a reply is made, nor after each
// reply of a steady load: only after `idle` without one. Its thread starts
// with the first idle().
class IdleMemoryTrim
{
public:
    explicit IdleMemoryTrim(std::chrono::milliseconds idle) : m_idle(idle) {}
    ~IdleMemoryTrim();
    IdleMemoryTrim(const IdleMemoryTrim &) = delete;
    IdleMemoryTrim &operator=(const IdleMemoryTrim &) = delete;

    // A reply started: no trim until the next idle().
    void busy();
    // The last running reply ended: a trim follows once `idle` passes
    // without busy().
    void idle();
    int trims() const { return m_trims.load(); }

private:
    void _run();

    const std::chrono::milliseconds m_idle;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
    bool m_armed = false;
    bool m_stop = false;
    quint64 m_activity = 0;
    std::atomic_int m_trims {0};
};
