#pragma once

#include <QLoggingCategory>

// The change tracking's lines: every keep-alive poll of every client writes
// some (its state read, its buffer's new expiry), so they are off unless
// asked for with QT_LOGGING_RULES="pylo.tracking.debug=true", also in the
// service's foreground run.
Q_DECLARE_LOGGING_CATEGORY(lcTracking)
