#pragma once

#include <QLoggingCategory>

// The lines every request writes on its way (decoded path, kinds and user
// name, login steps, storage sessions, the XML version of an uploaded
// body). Off unless asked for with
// QT_LOGGING_RULES="pylo.server.request.debug=true", also in the service's
// foreground run: written for every request they cost most of a light
// request's time and bury the lines an operator looks for.
Q_DECLARE_LOGGING_CATEGORY(lcRequest)
