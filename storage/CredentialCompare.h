#pragma once

#include <QString>

// Compares two credentials in time that depends only on their lengths, not
// on where they first differ, so a caller cannot learn a stored credential
// by timing failed logins. Exact, case-sensitive comparison.
bool credentialsEqual(const QString &given, const QString &stored);
