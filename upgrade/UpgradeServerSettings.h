#pragma once

#include <QString>
#include <QUrl>

// Where the update server is reached: a host-name base and a fallback-address
// base, for production and for staging, each a plain "https://host[:port]"
// with no path; and the inactivity time-out of every request.
class UpgradeServerSettings
{
public:
    static constexpr int kDefaultRequestTimeoutMs = 30000;

    QString productionHost;
    QString productionFallback;
    QString stagingHost;
    QString stagingFallback;
    int requestTimeoutMs = kDefaultRequestTimeoutMs;

    // The group "Upgrade" of the current scope's ini: UpdateServer,
    // UpdateServerFallback, StagingUpdateServer, StagingUpdateServerFallback
    // and UpdateRequestTimeout (milliseconds); absent keys take the defaults.
    static UpgradeServerSettings fromSettings();
    static UpgradeServerSettings defaults();

    // True when the marker file "enable_debug" is in the current directory:
    // the update checks then use the staging server.
    static bool stagingRequested();

    // The base to use; an invalid URL when the configured text is not a plain
    // https base, so that nothing is ever sent in the clear.
    QUrl base(bool staging, bool fallback) const;

    // The name the server's certificate must carry: the host of the
    // host-name base, also when the fallback address is used.
    QString verifyName(bool staging) const;

    static bool isValidBase(const QUrl &url);
};
