#pragma once

#include "service/ServiceBackend.h"
#include "servicecontrol/ServiceControlRequest.h"
#include "service/ServiceDefinition.h"
#include "service/ServiceRunLock.h"
#include "servicecontrol/ServiceProgramPath.h"

#include <QString>
#include <QStringList>

class SettingsOwnerRecord;
class SystemScopeCopy;

#include <functional>
#include <memory>
#include <optional>

// What pylo-servicectl does: runs one command line against the database
// service's back end and answers with an exit code (ServiceControlExitCode).
// Results go to stdout, errors to stderr.
//
// Only the database service is known; any other service name is refused.
// The program an install registers is the resolved path of a regular file
// that, with every folder on its way, only root can change
// (ServiceProgramPath), since the service manager runs it with the service's
// rights; a start checks the registered program again. The copies take the
// public folder of the calling user (under pkexec the one named by
// PKEXEC_UID) and read only files that user owns, never through a symbolic
// link, and never write there (SystemScopeCopy). Root records whose public
// settings it copied (SettingsOwnerRecord): the start of another account's
// controller (-setup) leaves them as they are, and only its Apply (-apply)
// or -copy-ini replaces them.
class ServiceControlTool
{
public:
    using BackendFactory =
        std::function<std::unique_ptr<ServiceBackend>(const ServiceDefinition &definition)>;

    explicit ServiceControlTool(BackendFactory factory);

    // systemd when the machine runs it, else the plain back end in its
    // system-wide state folder, whoever asks: a query must see the service
    // that root installed.
    static std::unique_ptr<ServiceBackend> systemBackend(const ServiceDefinition &definition);

    // Test builds only: also accept a service program that the calling user
    // owns (a test service in a temporary folder), whose folders are then
    // not looked at.
    void setCallerOwnedProgramsAllowed(bool allowed) { m_callerOwnedProgramsAllowed = allowed; }
    // Where root's runs that change the service take their lock
    // (ServiceRunLock), and how long they wait for it: /var/lib/<id> and a
    // minute unless set.
    void setRunLock(const QString &folder, int waitMs);

    // `arguments` without the program name.
    int run(const QString &programName, const QStringList &arguments);

private:
    int _runOnService(const ServiceControlRequest &request);
    int _queryState(ServiceBackend &backend);
    int _queryStartType(ServiceBackend &backend);
    int _change(ServiceBackend &backend, ServiceControlRequest::Action action);
    int _prepare(ServiceBackend &backend);
    int _install(const ServiceControlRequest &request);
    int _ensureInstalled(const QString &programPath, QString &message,
                         std::optional<ServiceStartType> startType = std::nullopt);
    int _copy(const ServiceControlRequest &request);
    void _forService(SystemScopeCopy &copy) const;
    static SettingsOwnerRecord _settingsOwnerRecord();
    static bool _copyIni(SystemScopeCopy &copy, uid_t caller, QString &error);
    static bool _settingsOwner(std::optional<uid_t> &owner, QString &error);
    static int _setupCopies(SystemScopeCopy &copy, uid_t caller);
    int _setup(const ServiceControlRequest &request);
    int _apply(const ServiceControlRequest &request);
    bool _applyToService(QString &message);
    bool _restore(ServiceBackend &backend, const QString &program, ServiceStartType startType, bool ran,
                  QString &message);
    ServiceProgramPath _programPath() const;

    BackendFactory m_factory;
    bool m_callerOwnedProgramsAllowed = false;
    QString m_runLockFolder;
    int m_runLockWaitMs = ServiceRunLock::defaultWaitMs;
};
