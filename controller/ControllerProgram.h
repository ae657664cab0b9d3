#pragma once

#include "desktop/ProgramIdentity.h"

// The controller's title, About texts and two-button title bar.
ProgramIdentity controllerProgram();
