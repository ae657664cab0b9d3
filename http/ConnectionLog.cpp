/*
 * Defines the connection category; only info and more severe messages are on by default.
 */
#include "http/ConnectionLog.h"

Q_LOGGING_CATEGORY(lcConnection, "pylo.http.connection", QtInfoMsg)
