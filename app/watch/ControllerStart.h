#pragma once

#include <QString>

class QWidget;

// Starts the service controller program. It is taken only from this
// program's own folder, by absolute path and without a shell, so neither the
// current directory nor a search path decides what runs. When it is missing
// or not executable, a warning with parent names it and nothing starts.
// true when the controller was started.
bool startServiceController(QWidget *parent);

// The controller's absolute path beside this program.
QString serviceControllerPath();

// Whether that file is there and executable.
bool serviceControllerPresent();
