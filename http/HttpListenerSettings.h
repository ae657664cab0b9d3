#pragma once

#include <QString>

class QSettings;

// What the HTTPS listener reads from the `listener` group of the ini.
// Sockets and TLS run on a few event threads; requests are handled by a pool
// of `maxThreads` worker threads, so the group's `minThreads` and
// `cleanupInterval` have nothing to configure.
struct HttpListenerSettings
{
    static constexpr int defaultPort = 8080;
    static constexpr int defaultMaxThreads = 100;
    static constexpr int defaultReadTimeout = 60000;
    static constexpr int defaultHeaderTimeout = 10000;
    static constexpr int defaultBodyTimeout = 120000;
    static constexpr int defaultMaxConnections = 4000;
    static constexpr int defaultMaxConnectionsPerPeer = 128;
    static constexpr qint64 defaultMaxRequestSize = 128000;
    static constexpr qint64 defaultMaxMultiPartSize = 10000000;

    // Reads the keys of the group `settings` is positioned on. Relative key
    // and certificate file names are taken relative to the ini's folder.
    // Missing, non-numeric or non-positive thread counts, time-outs and size
    // limits fall back to the defaults, so a damaged ini cannot leave a
    // server that refuses every request.
    static HttpListenerSettings fromSettings(const QSettings &settings);

    QString host;            // empty: every IPv4 interface
    int port = defaultPort;  // 0 picks a free port; outside 0..65535 cannot listen
    int maxThreads = defaultMaxThreads;    // worker threads: most requests handled at a time
    int readTimeout = defaultReadTimeout;  // ms a connection may stay idle
    // ms for a whole request header: from the connection's start, or from the
    // previous reply plus the idle time a kept-alive connection may wait.
    int headerTimeout = defaultHeaderTimeout;
    int bodyTimeout = defaultBodyTimeout;  // ms for a whole request body
    int maxConnections = defaultMaxConnections;                // open at once, all peers
    int maxConnectionsPerPeer = defaultMaxConnectionsPerPeer;  // open at once, one address
    qint64 maxRequestSize = defaultMaxRequestSize;      // body bytes of other requests
    qint64 maxMultiPartSize = defaultMaxMultiPartSize;  // body bytes of multipart requests
    QString sslKeyFile;
    QString sslCertFile;
};
