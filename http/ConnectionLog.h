#pragma once

#include <QLoggingCategory>

// The lines of connections that end before their request, in or before
// the TLS handshake: port scans, readiness probes, the management
// program's connection test, clients that distrust the certificate, idle
// connections let go. Off unless asked for with
// QT_LOGGING_RULES="pylo.http.connection.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcConnection)
