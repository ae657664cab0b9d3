#include "upgrade/UpgradeServerSettings.h"

QUrl UpgradeServerSettings::base(bool staging, bool fallback) const
{
    const QString &text = staging ? (fallback ? stagingFallback : stagingHost)
                                  : (fallback ? productionFallback : productionHost);
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    return isValidBase(url) ? url : QUrl();
}

QString UpgradeServerSettings::verifyName(bool staging) const
{
    return base(staging, false).host();
}

bool UpgradeServerSettings::isValidBase(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty()
        && url.userInfo().isEmpty() && (url.path().isEmpty() || url.path() == QLatin1String("/"))
        && !url.hasQuery() && !url.hasFragment();
}
