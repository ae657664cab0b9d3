#pragma once

#include "service/ServiceBackend.h"

#include <QString>
#include <QStringList>

// The back end for machines that run systemd, used by root: a unit file
// that runs the service under its own unprivileged account in the
// system-scope folder, driven through `systemctl`. Before every start the
// unit runs `pylo-servicectl "<name>" -prepare` as root, which gives the
// unit's working folder to that account (prepareStart) as the plain back
// end's start does: never through a link, and no file with other names.
// What root reads of the unit, it takes only from a file that nobody but
// root can have written; the tool the unit runs as root must pass the
// checks of the service program (ServiceProgramPath) when it is installed.
class SystemdServiceBackend : public ServiceBackend
{
public:
    struct Tools
    {
        QString systemctl = QStringLiteral("systemctl");
        QString useradd = QStringLiteral("useradd");
        // Runs -prepare before every start; empty: pylo-servicectl beside
        // the service program.
        QString servicectl;
        // Test builds only: also a tool that the calling user owns (see
        // ServiceProgramPath).
        bool callerOwnedToolAllowed = false;
        QString unitFolder = QStringLiteral("/etc/systemd/system");
        QString runtimeFolder = QStringLiteral("/run");
    };

    explicit SystemdServiceBackend(const ServiceDefinition &definition);
    SystemdServiceBackend(const ServiceDefinition &definition, const Tools &tools);

    QString name() const override { return QStringLiteral("systemd"); }
    bool canInstall() override;
    bool install(ServiceStartType startType) override;
    bool uninstall() override;
    bool start() override;
    bool stop() override;
    ServiceState state() override;
    ServiceStartType startType() override;
    QString registeredProgram() override;
    QString controlSocketPath() const override;
    QString serviceAccount() const override { return m_definition.account; }
    bool prepareStart() override;
    qint64 startUnderWaySeconds() override;

    QString unitName() const;
    QString unitFilePath() const;
    // The unit file's text; empty, with errorText() set, when a path of the
    // definition cannot be written into a unit file.
    QString unitText();

private:
    QString _servicectl() const;
    QString _unitText(const QString &servicectl);
    QString _unitSetting(const QString &key);
    bool _ensureAccount();
    bool _systemctl(const QStringList &arguments, QByteArray *output = nullptr);
    QByteArray _show();

    ServiceDefinition m_definition;
    Tools m_tools;
};
