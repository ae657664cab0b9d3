#pragma once

#include "server/api/IdleMemoryTrim.h"

#include <QSemaphore>

#include <chrono>

// Bounds how many replies that may run to megabytes (a full read of the
// data) are made at the same time. Each holds, while it is made, its body
// (plain within the plain-body budget, else compressed) and the working
// memory of the XML and gzip writers; reading under many connections at
// once multiplies that, and more readers than cores only share them. A
// request past the bound waits for a permit, it is never refused.
class LargeReplyGate
{
public:
    // Memory is given back once no permit has been held for `trimAfter`.
    explicit LargeReplyGate(int permits,
                            std::chrono::milliseconds trimAfter = std::chrono::seconds(2))
        : m_total(permits), m_permits(permits), m_trim(trimAfter)
    {
    }

    // The gate of the service's data paths.
    static LargeReplyGate &instance();

    // Holds one permit for its lifetime, waiting for it when none is free.
    class Permit
    {
    public:
        explicit Permit(LargeReplyGate &gate) : m_gate(gate)
        {
            m_gate.m_permits.acquire();
            m_gate.m_trim.busy();
        }
        ~Permit() { m_gate._release(); }
        Permit(const Permit &) = delete;
        Permit &operator=(const Permit &) = delete;

    private:
        LargeReplyGate &m_gate;
    };

    int freePermits() const { return m_permits.available(); }
    // How often memory was given back.
    int trims() const { return m_trim.trims(); }

private:
    void _release();

    const int m_total;
    QSemaphore m_permits;
    IdleMemoryTrim m_trim;
};
