#include "app/login/InstalledServiceTarget.h"

#include "common/ConfigHandler.h"
#include "common/ConfigHandlerKey.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QSettings>

#include <algorithm>
#include <memory>

#include <unistd.h>

bool InstalledServiceTarget::matches(const QString &host, int port)
{
    if (!isThisMachine(host))
        return false;
    const int installed = installedPort();
    if (installed < 0)
        return !listensAsThisAccount(port);
    return installed > 0 && installed == port;
}

bool InstalledServiceTarget::isThisMachine(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    if (address.isNull())
        return false;
    if (address.isLoopback())
        return true;
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    return std::any_of(own.cbegin(), own.cend(),
                       [&address](const QHostAddress &local) { return local.isEqual(address); });
}

bool InstalledServiceTarget::listensAsThisAccount(int port)
{
    constexpr int kListen = 0x0A;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // the column names
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
        for (QByteArray line = file.readLine(); !line.isEmpty(); line = file.readLine()) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() < 8 || fields.at(3).toInt(nullptr, 16) != kListen)
                continue;
            const QByteArray local = fields.at(1);
            bool ok = false;
            const int localPort = local.mid(local.lastIndexOf(':') + 1).toInt(&ok, 16);
            if (ok && localPort == port && fields.at(7).toUInt() == ::getuid())
                return true;
        }
    }
    return false;
}

int InstalledServiceTarget::installedPort()
{
    const QString path = ConfigHandler::systemScopeIniPath();
    const QFileInfo ini(path);
    if (ini.exists()) {
        if (!ini.isReadable())
            return -1;
        const std::unique_ptr<QSettings> settings = ConfigHandler::openIni(path);
        bool ok = false;
        const int port = ConfigHandler::readText(*settings, ConfigHandler::keyPath(ConfigHandlerKey::port))
                             .toInt(&ok);
        return ok && port > 0 ? port : 0;
    }
    // The folders on its way are the service account's alone: a file in a
    // folder this account cannot look into may still be there.
    QString folder = ini.path();
    while (!QFileInfo::exists(folder)) {
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            return 0;
        folder = parent;
    }
    const QFileInfo deepest(folder);
    return deepest.isReadable() && deepest.isExecutable() ? 0 : -1;
}
