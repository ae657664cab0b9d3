/*
 * Builds listener settings from the ini group that a QSettings is positioned on. Thread counts,
 * time-outs and limits go through positiveOr, which keeps positive whole numbers, caps them to the
 * field's range and otherwise uses the default. The port is taken as written. Key and certificate
 * file names go through resolvedFile, which places relative names in the ini's folder.
 */
#include "http/HttpListenerSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <limits>

namespace {
qint64 positiveOr(const QSettings &settings, const QString &key, qint64 fallback,
                  qint64 max = std::numeric_limits<qint64>::max())
{
    bool ok = false;
    // Read as text and trimmed, so " 30 " gives 30, while "0", "-5" or "abc" give the fallback;
    // for an int field 5000000000 becomes 2147483647.
    const qint64 value = settings.value(key).toString().trimmed().toLongLong(&ok);
    return ok && value > 0 ? qMin(value, max) : fallback;
}

QString resolvedFile(const QSettings &settings, const QString &key, const QString &fallback)
{
    const QString name = settings.value(key, fallback).toString();
    // An empty name stays empty rather than resolving to the ini folder, so _readTlsFiles reports
    // it as unreadable.
    if (name.isEmpty())
        return name;
    // With the ini at /etc/app/app.ini, "ssl/my.key" becomes /etc/app/ssl/my.key.
    const QDir iniFolder = QFileInfo(settings.fileName()).absoluteDir();
    return QDir::cleanPath(iniFolder.absoluteFilePath(name));
}
}

HttpListenerSettings HttpListenerSettings::fromSettings(const QSettings &settings)
{
    HttpListenerSettings result;
    result.host = settings.value(QStringLiteral("host")).toString().trimmed();
    bool ok = false;
    const QString port = settings.value(QStringLiteral("port"), QString::number(defaultPort))
                             .toString().trimmed();
    result.port = port.toInt(&ok);
    // An unreadable port becomes -1, which _listen refuses instead of falling back to the default
    // port.
    if (!ok)
        result.port = -1;
    const auto intValue = [&settings](const char *key, int fallback) {
        return int(positiveOr(settings, QLatin1String(key), fallback,
                              std::numeric_limits<int>::max()));
    };
    result.maxThreads = intValue("maxThreads", defaultMaxThreads);
    result.readTimeout = intValue("readTimeout", defaultReadTimeout);
    result.headerTimeout = intValue("headerTimeout", defaultHeaderTimeout);
    result.bodyTimeout = intValue("bodyTimeout", defaultBodyTimeout);
    result.maxConnections = intValue("maxConnections", defaultMaxConnections);
    result.maxConnectionsPerPeer = intValue("maxConnectionsPerPeer", defaultMaxConnectionsPerPeer);
    result.maxRequestSize =
        positiveOr(settings, QStringLiteral("maxRequestSize"), defaultMaxRequestSize);
    result.maxMultiPartSize =
        positiveOr(settings, QStringLiteral("maxMultiPartSize"), defaultMaxMultiPartSize);
    result.sslKeyFile = resolvedFile(settings, QStringLiteral("sslKeyFile"),
                                     QStringLiteral("ssl/my.key"));
    result.sslCertFile = resolvedFile(settings, QStringLiteral("sslCertFile"),
                                      QStringLiteral("ssl/my.cert"));
    return result;
}
