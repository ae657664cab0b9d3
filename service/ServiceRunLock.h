#pragma once

#include "service/ServiceDefinition.h"

#include <QString>

#include <functional>

// Keeps root's runs of pylo-servicectl and of the service program that
// change the service from overlapping: two starts would otherwise both find
// the service stopped, and a stop could end what a start has not yet
// published. The lock is a file in root's state folder, taken with flock,
// so it goes with the run however the run ends. Queries do not take it.
class ServiceRunLock
{
public:
    ServiceRunLock() = default;
    ~ServiceRunLock();
    ServiceRunLock(const ServiceRunLock &) = delete;
    ServiceRunLock &operator=(const ServiceRunLock &) = delete;

    // Where root's runs take the lock of `definition`'s service: /var/lib/<id>.
    static QString defaultFolder(const ServiceDefinition &definition);
    // How long they wait for one another unless told otherwise.
    static constexpr int defaultWaitMs = 60000;

    // Takes the lock `name` in `folder`, made owner-only when missing,
    // waiting at most `waitMs` for a run that holds it. The folder must be
    // ours and writable by nobody else. False, with errorText(), when the
    // lock could not be taken.
    // `whenWaiting`, when given, is called once as the wait begins.
    bool acquire(const QString &folder, const QString &name, int waitMs,
                 const std::function<void()> &whenWaiting = {});
    // The lock of `definition`'s service, <id>.lock, in `folder`.
    bool acquireFor(const ServiceDefinition &definition, const QString &folder, int waitMs,
                    const std::function<void()> &whenWaiting = {});
    QString errorText() const { return m_error; }

private:
    bool _open(const QString &folder, const QString &name);
    bool _fail(const QString &text);

    int m_fd = -1;
    QString m_error;
};
