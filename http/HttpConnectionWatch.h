#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

struct MHD_Connection;

// Keeps the listener's time limits on one thread of its own: a connection
// whose request header or body is not complete by its deadline is shut down
// (the event loop then closes it), and a suspended connection whose reply is
// held back is resumed when its time has come. All calls are thread-safe.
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
    // No deadline while a worker has the request and its reply is sent.
    void bodyReceived(MHD_Connection *connection);
    // A kept-alive connection may idle before its next request starts, then
    // has the header time for it.
    void requestEnded(MHD_Connection *connection);
    void closed(MHD_Connection *connection);

    // Resumes the suspended connection at `when`; at once once stopping.
    void resumeAt(MHD_Connection *connection, Clock::time_point when);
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

    const std::chrono::milliseconds m_headerTimeout;
    const std::chrono::milliseconds m_idleTimeout;
    const std::chrono::milliseconds m_bodyTimeout;
    const std::chrono::milliseconds m_sweepInterval;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::unordered_map<MHD_Connection *, Watched> m_connections;
    std::multimap<Clock::time_point, MHD_Connection *> m_heldReplies;
    std::thread m_thread;
};
