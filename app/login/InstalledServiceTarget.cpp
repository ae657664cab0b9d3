/*
 * Answers whether a host is this machine, either as "localhost", a loopback address or any local
 * interface address, and reads the installed service's port from what root recorded under the
 * system root path.
 */
#include "app/login/InstalledServiceTarget.h"

#include "common/ConfigHandler.h"
#include "servicecontrol/SettingsOwnerNotice.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <algorithm>

bool InstalledServiceTarget::isThisMachine(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    // Host names other than "localhost" are never resolved, so they never count as this machine.
    if (address.isNull())
        return false;
    if (address.isLoopback())
        return true;
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    return std::any_of(own.cbegin(), own.cend(),
                       [&address](const QHostAddress &local) { return local.isEqual(address); });
}

int InstalledServiceTarget::installedPort()
{
    return SettingsOwnerNotice::recordedPort(ConfigHandler::systemRootPath());
}
