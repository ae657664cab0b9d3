/*
 * Holds what the back ends share: reading the start-type setting, naming states for the user,
 * choosing a back end, keeping the error text, and handing the working folder to the account.
 * create picks systemd only when the machine was booted with it and the caller is root; every
 * other case gets the plain back end in its default state folder.
 */
#include "service/ServiceBackend.h"

#include "service/FolderDescriptor.h"
#include "service/PlainServiceBackend.h"
#include "service/ServiceAccount.h"
#include "service/SystemdServiceBackend.h"

#include <QFileInfo>

#include <unistd.h>

ServiceStartType startTypeFromSetting(const QString &value)
{
    // Only the exact, case-sensitive text Auto counts, so "auto" or an empty value gives Manual.
    return value == QLatin1String("Auto") ? ServiceStartType::Auto : ServiceStartType::Manual;
}

QString serviceStateText(ServiceState state)
{
    switch (state) {
    case ServiceState::NotInstalled:
        return QStringLiteral("not installed");
    case ServiceState::Stopped:
        return QStringLiteral("stopped");
    case ServiceState::StartPending:
        return QStringLiteral("starting");
    case ServiceState::StopPending:
        return QStringLiteral("stopping");
    case ServiceState::Running:
        return QStringLiteral("running");
    }
    // Reached only for a value outside the enum, e.g. one cast from an integer; the user then sees
    // empty text.
    return QString();
}

std::unique_ptr<ServiceBackend> ServiceBackend::create(const ServiceDefinition &definition)
{
    // The test systemd itself uses to tell whether it was booted with it.
    const bool systemdRuns = QFileInfo(QStringLiteral("/run/systemd/system")).isDir();
    if (systemdRuns && geteuid() == 0)
        return std::make_unique<SystemdServiceBackend>(definition);
    return std::make_unique<PlainServiceBackend>(
        definition, PlainServiceBackend::defaultStateFolder(definition));
}

bool ServiceBackend::fail(const QString &text)
{
    m_error = text;
    return false;
}

bool ServiceBackend::giveWorkingFolder(const QString &account, const QString &folder)
{
    uid_t uid = 0;
    gid_t gid = 0;
    QString error;
    // find's own message, which names the missing account, becomes the error.
    if (!ServiceAccount::find(account, uid, gid, error))
        return fail(error);
    FolderDescriptor work;
    // When open fails, giveTreeTo is skipped, and the error text comes from the failed open.
    if (!work.open(folder) || !work.giveTreeTo(uid, gid))
        return fail(QStringLiteral("Cannot prepare the service's working folder: %1")
                        .arg(work.errorText()));
    return true;
}
