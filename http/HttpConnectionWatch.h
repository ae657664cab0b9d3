#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

struct MHD_Connection;

// Keeps the listener's time limits on one thread of its own: a connection
// whose request header or body is not complete by its deadline is shut down
// (the event loop then closes it), and a connection suspended while its
// request waits to be admitted is resumed when its time has come or when it
// is woken. All calls are thread-safe.
class HttpConnectionWatch
{
public:
    using Clock = std::chrono::steady_clock;

    HttpConnectionWatch(std::chrono::milliseconds headerTimeout,
                        std::chrono::milliseconds idleTimeout,
                        std::chrono::milliseconds bodyTimeout);
    // Stops the thread.
    ~HttpConnectionWatch();
    HttpConnectionWatch(const HttpConnectionWatch &) = delete;
    HttpConnectionWatch &operator=(const HttpConnectionWatch &) = delete;

    // The first request's header must be complete within the header time.
    void opened(MHD_Connection *connection, int socket);
    // The body must be complete within the body time.
    void headerReceived(MHD_Connection *connection);
    // No deadline while the request waits, a worker has it or its reply is
    // sent.
    void bodyReceived(MHD_Connection *connection);
    // A kept-alive connection may idle before its next request starts, then
    // has the header time for it.
    void requestEnded(MHD_Connection *connection);
    void closed(MHD_Connection *connection);

    // Resumes the suspended connection at `when`, or at once when it was
    // woken since its last hold or the watch is stopping.
    void resumeAt(MHD_Connection *connection, Clock::time_point when);
    // Resumes a connection held by resumeAt now; one not held now is
    // remembered, so that its next hold ends at once. Only held connections
    // are ever resumed: a wake that comes late is harmless.
    void wake(MHD_Connection *connection);
    // Resumes every held connection now and ends the thread.
    void stop();

private:
    struct Watched
    {
        int socket = -1;
        Clock::time_point deadline = Clock::time_point::max();
        const char *stage = "";
    };

    void _setDeadline(MHD_Connection *connection, Clock::time_point deadline, const char *stage);
    void _run();
    Clock::time_point _closeOverdue(Clock::time_point now);
    void _resumeDue(Clock::time_point now, std::unique_lock<std::mutex> &lock);
    void _hold(MHD_Connection *connection, Clock::time_point when);

    const std::chrono::milliseconds m_headerTimeout;
    const std::chrono::milliseconds m_idleTimeout;
    const std::chrono::milliseconds m_bodyTimeout;
    const std::chrono::milliseconds m_sweepInterval;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::unordered_map<MHD_Connection *, Watched> m_connections;
    using Holds = std::multimap<Clock::time_point, MHD_Connection *>;
    Holds m_holds;
    std::unordered_map<MHD_Connection *, Holds::iterator> m_held;
    std::unordered_set<MHD_Connection *> m_woken;
    std::thread m_thread;
};
