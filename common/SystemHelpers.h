#pragma once

#include <QString>

// Numbers of the environment variables that environmentValue knows.
enum EnvironmentVariable : unsigned {
    EnvPublic = 0,
    EnvLocalAppData = 1,
    EnvUserName = 2,
    EnvUserProfile = 3,
    EnvSystemRoot = 4
};

// The rule the user dialogs enforce: at least 8 UTF-8 bytes with an ASCII
// digit, an ASCII upper-case and an ASCII lower-case letter.
bool isPasswordComplex(const QString &password);

// The value of the first environment entry whose name matches `name`
// without regard to case; a null text when there is none.
QString environmentEntry(const QString &name);

// The variable's value as the environment holds it. Where a variable is
// absent, as is usual on Linux, PUBLIC falls back to the user's data folder
// (".../pylo" below the XDG data home), USERNAME to USER or LOGNAME and
// SystemRoot to /var/lib/pylo (an empty value counts as absent: it would
// put the files at the filesystem root). Unknown numbers and other absent variables
// give an empty text.
QString environmentValue(unsigned variable);

// True when `second` is not lower than `first`, comparing at most the first
// ten dotted numeric parts; a part that is no number counts as 0. False when
// either text is empty.
bool compareVersion(const QString &first, const QString &second);

// The machine identifier from `file` (first line, trimmed); a null text
// when it cannot be read or is empty.
QString readMachineId(const QString &file);

// The identifier of this machine: /etc/machine-id, else the D-Bus copy.
QString getMachineGUID();
