#pragma once

#include <QString>

// Keeps root's runs of pylo-servicectl that change the service from
// overlapping: two starts would otherwise both find the service stopped,
// and a stop could end what a start has not yet published. The lock is a
// file in root's state folder, taken with flock, so it goes with the run
// however the run ends. Queries do not take it.
class ServiceRunLock
{
public:
    ServiceRunLock() = default;
    ~ServiceRunLock();
    ServiceRunLock(const ServiceRunLock &) = delete;
    ServiceRunLock &operator=(const ServiceRunLock &) = delete;

    // Takes the lock `name` in `folder`, made owner-only when missing,
    // waiting at most `waitMs` for a run that holds it. The folder must be
    // ours and writable by nobody else. False, with errorText(), when the
    // lock could not be taken.
    bool acquire(const QString &folder, const QString &name, int waitMs);
    QString errorText() const { return m_error; }

private:
    bool _open(const QString &folder, const QString &name);
    bool _fail(const QString &text);

    int m_fd = -1;
    QString m_error;
};
