/*
 * Builds the daemon mode record from the configuration once per process, turning the port and
 * keep-alive texts into numbers that fall back to zero.
 */
#include "app/servicelink/DaemonSettings.h"

#include "common/ConfigHandler.h"

namespace {
int numberOrZero(const QString &text)
{
    bool ok = false;
    // Surrounding spaces are dropped, so " 8080 " gives 8080, while "80a" or an empty text gives
    // 0.
    const int number = text.trimmed().toInt(&ok, 10);
    return ok ? number : 0;
}
}

const DaemonSettings &DaemonSettings::instance()
{
    // The first call reads the configuration; every later call returns that same record.
    static const DaemonSettings settings = read(*ConfigHandler::instance());
    return settings;
}

DaemonSettings DaemonSettings::read(const ConfigHandler &config)
{
    DaemonSettings settings;
    // Case-sensitive on purpose: any other spelling keeps service mode.
    settings.enabled = config.value(ConfigHandlerKey::DaemonExecutionEnable, QString())
                       != QLatin1String("False");
    settings.host = config.value(ConfigHandlerKey::DaemonHost, QString());
    settings.port = numberOrZero(config.value(ConfigHandlerKey::DaemonPort, QString()));
    settings.keepAliveInterval =
        numberOrZero(config.value(ConfigHandlerKey::DaemonKeepAliveInterval, QString()));
    return settings;
}
