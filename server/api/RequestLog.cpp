/*
 * Defines the request category; the QtInfoMsg threshold leaves its debug lines off unless a
 * logging rule turns them on.
 */
#include "server/api/RequestLog.h"

Q_LOGGING_CATEGORY(lcRequest, "pylo.server.request", QtInfoMsg)
