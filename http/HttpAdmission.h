#pragma once

#include <chrono>
#include <functional>

// A request handler's answer, on the event thread, to whether a complete
// request goes on to a worker now. A request that waits keeps its connection
// suspended and holds no worker; it is asked again when its handler wakes it
// or its time to ask again has come, whichever is first. A request the
// handler answered itself is sent without a worker, at once or, held back
// the same way, at a given time.
class HttpAdmission
{
public:
    using Clock = std::chrono::steady_clock;
    enum class Decision { Proceed, Wait, Answered };

    static HttpAdmission proceed() { return HttpAdmission(Decision::Proceed, {}); }
    static HttpAdmission waitUntil(Clock::time_point askAgainAt)
    {
        return HttpAdmission(Decision::Wait, askAgainAt);
    }
    // The handler wrote the reply (status, headers, body) into the response;
    // it goes out at `sendAt`, at once when that has passed.
    static HttpAdmission answered(Clock::time_point sendAt = {})
    {
        return HttpAdmission(Decision::Answered, sendAt);
    }

    Decision decision() const { return m_decision; }
    // Wait: when to ask again; Answered: when to send the reply.
    Clock::time_point at() const { return m_at; }

private:
    HttpAdmission(Decision decision, Clock::time_point at) : m_decision(decision), m_at(at) {}

    Decision m_decision;
    Clock::time_point m_at;
};

// Asks a waiting request again at once. Callable from any thread while the
// request has not ended; a wake that comes before the request waits makes
// its next wait end at once.
using HttpWake = std::function<void()>;
