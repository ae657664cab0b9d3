/*
 * Debug lines of this category stay off unless logging rules enable them.
 */
#include "server/tracking/TrackingLog.h"

Q_LOGGING_CATEGORY(lcTracking, "pylo.tracking", QtInfoMsg)
