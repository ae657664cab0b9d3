#pragma once

#include "service/ServiceDefinition.h"

#include <QString>

#include <memory>

// Set by a back end for the instance it starts: the pid file the instance
// holds locked while it runs (plain back end) and the path of its control
// socket for user commands.
inline constexpr char servicePidFileVariable[] = "PYLO_SERVICE_PIDFILE";
inline constexpr char serviceControlVariable[] = "PYLO_SERVICE_CONTROL";

enum class ServiceStartType { Manual, Auto };

// "Auto" (exactly) starts the service with the machine; anything else,
// the empty text included, leaves it to be started by hand. The rule of the
// service program's own -install and of the plain back end's registration;
// pylo-servicectl and the controller read the ini with StartTypeSetting.
ServiceStartType startTypeFromSetting(const QString &value);

enum class ServiceState { NotInstalled, Stopped, StartPending, StopPending, Running };

QString serviceStateText(ServiceState state);

// Registers, starts, stops and queries the service with whatever runs
// services on this machine. Every operation that fails leaves a text for
// the user in errorText().
class ServiceBackend
{
public:
    virtual ~ServiceBackend() = default;

    // systemd when the machine runs it and the caller is root; otherwise
    // the plain back end in the caller's state folder.
    static std::unique_ptr<ServiceBackend> create(const ServiceDefinition &definition);

    virtual QString name() const = 0;
    // False, with the reason in errorText(), when the caller lacks the
    // rights install needs.
    virtual bool canInstall() = 0;
    virtual bool install(ServiceStartType startType) = 0;
    virtual bool uninstall() = 0;
    virtual bool start() = 0;
    virtual bool stop() = 0;
    virtual ServiceState state() = 0;
    virtual ServiceStartType startType() = 0;
    // The program the service is installed with; empty when not installed.
    virtual QString registeredProgram() = 0;
    // Where the running instance listens for user commands.
    virtual QString controlSocketPath() const = 0;
    // The account the service runs under, to which root gives what it puts
    // in the service's folder; empty when the service runs as whoever
    // starts it.
    virtual QString serviceAccount() const = 0;
    // Root's work before the service starts: its working folder given to
    // its account. The service manager runs it before each start; the plain
    // back end's start does the same itself.
    virtual bool prepareStart() = 0;
    // The last lines the service wrote where this back end keeps them, for
    // the reason of a start that failed; empty where it keeps none.
    virtual QString lastLogLines() const { return QString(); }
    // How long the start under way (StartPending) has been going, in
    // seconds; -1 when none is, or this back end cannot tell.
    virtual qint64 startUnderWaySeconds() { return -1; }

    QString errorText() const { return m_error; }
    // What a step that succeeded had to do beyond the usual (a service that
    // did not stop when asked and was killed), for the user; else empty.
    QString noticeText() const { return m_notice; }
    // True when the last step was a start that this back end ended (it did
    // no work, or outlasted its bound): the service did not fail on its own,
    // so no cause of its own, such as a taken port, is to be looked for.
    bool startWasEnded() const { return m_startEnded; }

protected:
    bool fail(const QString &text);
    // fail() for a start that this back end ended.
    bool failEndedStart(const QString &text)
    {
        m_startEnded = true;
        return fail(text);
    }
    // Gives `folder` and everything below it to `account`
    // (FolderDescriptor::giveTreeTo).
    bool giveWorkingFolder(const QString &account, const QString &folder);
    void notify(const QString &text) { m_notice = text; }
    void clearError()
    {
        m_error.clear();
        m_notice.clear();
        m_startEnded = false;
    }

private:
    QString m_error;
    QString m_notice;
    bool m_startEnded = false;
};
