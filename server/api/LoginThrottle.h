#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

// Slows password guessing. After a few failed logins of one user name, or
// from one peer address, the reply to each further login of that name or
// from that address is held back, twice as long per failure up to a cap.
// Success and failure are held back alike, so the wait tells a guesser
// nothing; a successful login clears its name's and its address's count.
// Counts are forgotten after a quiet spell. Thread-safe.
class LoginThrottle
{
public:
    static constexpr int freeFailures = 3;
    static constexpr int firstDelayMs = 250;
    static constexpr int maxDelayMs = 16000;
    static constexpr qint64 forgetAfterMs = 15 * 60 * 1000;

    // The one throttle of the login path.
    static LoginThrottle &instance();

    // Records a login's outcome and returns how long (ms) its reply is held
    // back: by the counts the name and the address had before this login,
    // this failure included.
    int settle(const QString &userName, const QString &peer, bool failed, qint64 nowMs);

private:
    struct Failures
    {
        int count = 0;
        qint64 lastMs = 0;
    };
    using Table = QHash<QString, Failures>;

    static int _count(Table &table, const QString &key, qint64 nowMs);
    static void _forgetStale(Table &table, qint64 nowMs);
    static int _delayFor(int failures);

    QMutex m_mutex;
    Table m_users;
    Table m_peers;
};
