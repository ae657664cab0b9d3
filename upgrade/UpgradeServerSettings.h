#pragma once

#include <QString>
#include <QUrl>

// Where the update server is reached: a host-name base and a fallback-address
// base, for production and for staging, each a plain "https://host[:port]"
// with no path; the inactivity time-out of every request and the largest
// installer taken.
class UpgradeServerSettings
{
public:
    static constexpr int kDefaultRequestTimeoutMs = 30000;
    static constexpr qint64 kDefaultMaxInstallerBytes = Q_INT64_C(4) * 1024 * 1024 * 1024;

    QString productionHost;
    QString productionFallback;
    QString stagingHost;
    QString stagingFallback;
    int requestTimeoutMs = kDefaultRequestTimeoutMs;
    qint64 maxInstallerBytes = kDefaultMaxInstallerBytes;

    // The group "Upgrade" of the current scope's ini: UpdateServer,
    // UpdateServerFallback, StagingUpdateServer, StagingUpdateServerFallback,
    // UpdateRequestTimeout (milliseconds) and UpdateMaxInstallerSize (bytes);
    // absent keys and numbers that are not positive take the defaults.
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
