#pragma once

#include <QLoggingCategory>

// The storage's lines for every read and write (which table was loaded, a
// row the reader may not see, a record that exists already, a record the
// writer may not write). Off unless asked for with
// QT_LOGGING_RULES="pylo.storage.debug=true", also in the service's
// foreground run, where every request wrote several of them.
Q_DECLARE_LOGGING_CATEGORY(lcStorage)
