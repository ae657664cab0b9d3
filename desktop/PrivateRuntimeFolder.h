#pragma once

#include <QString>

// The folder where a desktop program keeps files that other local users
// must not be able to create or replace before it: its single-instance lock
// and socket. It is the user's own and nobody else may write into it.
namespace PrivateRuntimeFolder {

// In order: $XDG_RUNTIME_DIR, "pylo-<uid>" in the temporary folder, and
// "pylo-<uid>" in the user's cache folder. Each is used only when it is a
// real folder (not a link) owned by this user with no rights for group or
// others; the last two are created (0700) when missing. A candidate that
// another account took is passed over with a warning. Empty when none
// qualifies.
QString path();

}
