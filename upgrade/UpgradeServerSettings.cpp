/*
 * Builds the update-server settings from built-in values overlaid with the "Upgrade" group of the
 * general ini. It then turns the chosen host text into a checked https base URL. base() picks one
 * of four texts from the staging and fallback flags and returns an empty URL when isValidBase()
 * rejects it. verifyName() takes the host of the host-name base, so a fallback address is still
 * checked against the name.
 */
#include "upgrade/UpgradeServerSettings.h"

#include "common/ConfigHandler.h"

#include <QDir>
#include <QFileInfo>

UpgradeServerSettings UpgradeServerSettings::defaults()
{
    UpgradeServerSettings settings;
    settings.productionHost = QStringLiteral("https://update.pylokestrum.com");
    settings.productionFallback = QStringLiteral("https://203.0.113.10");
    settings.stagingHost = QStringLiteral("https://update-staging.pylokestrum.com");
    settings.stagingFallback = QStringLiteral("https://203.0.113.11");
    return settings;
}

UpgradeServerSettings UpgradeServerSettings::fromSettings()
{
    UpgradeServerSettings settings = defaults();
    const std::unique_ptr<QSettings> ini = ConfigHandler::instance()->openSettings(ConfigHandlerKey::General);
    ini->beginGroup(QStringLiteral("Upgrade"));
    // Each read passes the current value as its fallback, so a key that is absent keeps the
    // built-in default.
    const auto text = [&ini](const char *key, const QString &fallback) {
        return ConfigHandler::readText(*ini, QString::fromLatin1(key), fallback);
    };
    settings.productionHost = text("UpdateServer", settings.productionHost);
    settings.productionFallback = text("UpdateServerFallback", settings.productionFallback);
    settings.stagingHost = text("StagingUpdateServer", settings.stagingHost);
    settings.stagingFallback = text("StagingUpdateServerFallback", settings.stagingFallback);
    bool ok = false;
    // The empty fallback makes toInt fail for an absent key. "0", "-5" and "abc" also keep the
    // 30000 ms default.
    const int timeout = text("UpdateRequestTimeout", QString()).toInt(&ok);
    if (ok && timeout > 0)
        settings.requestTimeoutMs = timeout;
    const qint64 maxBytes = text("UpdateMaxInstallerSize", QString()).toLongLong(&ok);
    if (ok && maxBytes > 0)
        settings.maxInstallerBytes = maxBytes;
    return settings;
}

bool UpgradeServerSettings::stagingRequested()
{
    // The marker is looked for relative to the working directory, not to the program's location.
    return QFileInfo::exists(QDir::current().absoluteFilePath(QStringLiteral("enable_debug")));
}

QUrl UpgradeServerSettings::base(bool staging, bool fallback) const
{
    const QString &text = staging ? (fallback ? stagingFallback : stagingHost)
                                  : (fallback ? productionFallback : productionHost);
    // StrictMode turns malformed text into an invalid URL instead of a repaired one.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    return isValidBase(url) ? url : QUrl();
}

QString UpgradeServerSettings::verifyName(bool staging) const
{
    // When the host-name base is rejected, its empty URL gives an empty name.
    return base(staging, false).host();
}

bool UpgradeServerSettings::isValidBase(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty()
        && url.userInfo().isEmpty() && (url.path().isEmpty() || url.path() == QLatin1String("/"))
        && !url.hasQuery() && !url.hasFragment();
}
