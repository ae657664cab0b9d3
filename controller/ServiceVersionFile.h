#pragma once

#include <QString>

// The version of the installed service program, from the file that the
// build and the installation put beside it. The controller never runs the
// service program to learn its version.
class ServiceVersionFile
{
public:
    static constexpr char kFileName[] = "PyloDBService.version";

    // The version in the file of that folder: its first line, when it is
    // dot-separated numbers; a null text when the file is missing,
    // unreadable or holds anything else.
    static QString read(const QString &folder);
};
