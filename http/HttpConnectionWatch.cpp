/*
 * Runs one background thread that enforces per-stage request deadlines and releases suspended
 * connections when they are due. The listener's reports move a connection's deadline from header
 * to body to none to idle-plus-header. The thread shuts down the socket of any connection past its
 * deadline and resumes holds whose time has come. Holds sit in a time-ordered multimap indexed per
 * connection, and a set remembers wakes that came before their hold, so resumeAt and wake meet in
 * either order. One mutex guards all state, and MHD_resume_connection is only called with it
 * released.
 */
#include "http/HttpConnectionWatch.h"

#include <QDebug>

#include <sys/socket.h>

#include <algorithm>
#include <vector>

#include <microhttpd.h>

namespace {
// How often deadlines are looked at: a deadline is kept to within a quarter
// of the shorter limit, never more often than every 20 ms.
std::chrono::milliseconds sweepInterval(std::chrono::milliseconds header,
                                        std::chrono::milliseconds body)
{
    using std::chrono::milliseconds;
    // Idle time is left out, and the quarter is capped at 500 ms: header 10 s and body 30 s give 2
    // 500 ms, clamped to 500, while a 40 ms limit gives 10 ms, raised to 20.
    return std::clamp(std::min(header, body) / 4, milliseconds(20), milliseconds(500));
}
}

// m_thread is initialized last and declared after every field _run uses, so they exist before the
// thread runs.
HttpConnectionWatch::HttpConnectionWatch(std::chrono::milliseconds headerTimeout,
                                         std::chrono::milliseconds idleTimeout,
                                         std::chrono::milliseconds bodyTimeout)
    : m_headerTimeout(headerTimeout)
    , m_idleTimeout(idleTimeout)
    , m_bodyTimeout(bodyTimeout)
    , m_sweepInterval(sweepInterval(headerTimeout, bodyTimeout))
    , m_thread([this] { _run(); })
{
}

// stop may already have run; a second call finds nothing held and no thread to join.
HttpConnectionWatch::~HttpConnectionWatch()
{
    stop();
}

void HttpConnectionWatch::opened(MHD_Connection *connection, int socket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A late wake of a connection that had this address before.
    m_woken.erase(connection);
    Watched &watched = m_connections[connection];
    watched.socket = socket;
    watched.deadline = Clock::now() + m_headerTimeout;
    watched.stage = "header";
}

void HttpConnectionWatch::headerReceived(MHD_Connection *connection)
{
    _setDeadline(connection, Clock::now() + m_bodyTimeout, "body");
}

void HttpConnectionWatch::bodyReceived(MHD_Connection *connection)
{
    // time_point::max is never overdue, so a waiting or working request is never shut down.
    _setDeadline(connection, Clock::time_point::max(), "");
}

void HttpConnectionWatch::requestEnded(MHD_Connection *connection)
{
    // Idle and header time add up: 5 s idle and 10 s header allow 15 s before the next header must
    // be complete.
    _setDeadline(connection, Clock::now() + m_idleTimeout + m_headerTimeout, "header");
}

void HttpConnectionWatch::closed(MHD_Connection *connection)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connections.erase(connection);
    m_woken.erase(connection);
}

void HttpConnectionWatch::resumeAt(MHD_Connection *connection, Clock::time_point when)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A pending wake is used up here; it, or stopping, skips the hold and resumes at once.
        if (!m_stopping && m_woken.erase(connection) == 0) {
            _hold(connection, when);
            return;
        }
    }
    MHD_resume_connection(connection);
}

void HttpConnectionWatch::wake(MHD_Connection *connection)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto held = m_held.find(connection);
        if (held == m_held.end()) {
            // Not held yet: the wake is remembered so the next resumeAt resumes at once; after
            // stop, resumeAt resumes anyway.
            if (!m_stopping)
                m_woken.insert(connection);
            return;
        }
        m_holds.erase(held->second);
        m_held.erase(held);
    }
    MHD_resume_connection(connection);
}

void HttpConnectionWatch::stop()
{
    std::vector<MHD_Connection *> held;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        for (const auto &entry : m_holds)
            held.push_back(entry.second);
        m_holds.clear();
        m_held.clear();
        m_woken.clear();
        m_wake.notify_one();
    }
    for (MHD_Connection *connection : held)
        MHD_resume_connection(connection);
    if (m_thread.joinable())
        m_thread.join();
}

void HttpConnectionWatch::_setDeadline(MHD_Connection *connection, Clock::time_point deadline,
                                       const char *stage)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_connections.find(connection);
    // Unknown or already closed connections are ignored, so a late report does not recreate them.
    if (found == m_connections.end())
        return;
    found->second.deadline = deadline;
    found->second.stage = stage;
}

void HttpConnectionWatch::_run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        const Clock::time_point now = Clock::now();
        _resumeDue(now, lock);
        Clock::time_point next = _closeOverdue(now);
        // Sleeps until the next sweep or the earliest hold; _hold and stop notify when that
        // changes.
        if (!m_holds.empty())
            next = std::min(next, m_holds.begin()->first);
        m_wake.wait_until(lock, next);
    }
}

HttpConnectionWatch::Clock::time_point HttpConnectionWatch::_closeOverdue(Clock::time_point now)
{
    // Under the lock: a connection's socket stays open until the library
    // has reported it closed, so the number cannot name another socket yet.
    for (auto &entry : m_connections) {
        Watched &watched = entry.second;
        if (watched.deadline > now)
            continue;
        qDebug() << "HttpListener: a connection missed its request" << watched.stage
                 << "deadline and is closed";
        ::shutdown(watched.socket, SHUT_RDWR);
        // shutdown leaves the descriptor open for the library to close; max makes the log line and
        // the shutdown happen once.
        watched.deadline = Clock::time_point::max();
    }
    return now + m_sweepInterval;
}

void HttpConnectionWatch::_resumeDue(Clock::time_point now, std::unique_lock<std::mutex> &lock)
{
    std::vector<MHD_Connection *> due;
    while (!m_holds.empty() && m_holds.begin()->first <= now) {
        due.push_back(m_holds.begin()->second);
        m_held.erase(m_holds.begin()->second);
        m_holds.erase(m_holds.begin());
    }
    if (due.empty())
        return;
    // The library takes locks of its own, which its threads may hold while
    // they report to this watch.
    lock.unlock();
    for (MHD_Connection *connection : due)
        MHD_resume_connection(connection);
    lock.lock();
}

void HttpConnectionWatch::_hold(MHD_Connection *connection, Clock::time_point when)
{
    const bool earliest = m_holds.empty() || when < m_holds.begin()->first;
    // m_held keeps the iterator so wake removes this exact hold among others due at the same time.
    m_held[connection] = m_holds.emplace(when, connection);
    if (earliest)
        m_wake.notify_one();
}
