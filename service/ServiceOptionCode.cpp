/*
 * Maps the first argument after the program name to a switch code by its place in kSwitches, and
 * from that code and the foreground argument decides which scope a run uses and whether it runs
 * the service.
 */
#include "service/ServiceOptionCode.h"

#include <array>
#include <utility>

namespace {
// The index of each pair is its code, so the order must match ServiceOption: "-e" at index 3 gives
// ServiceOptionExec.
const std::array<std::pair<const char *, const char *>, 9> kSwitches = {{
    {"-i", "-install"},
    {"-u", "-uninstall"},
    {"-v", "-verbose"},
    {"-e", "-exec"},
    {"-t", "-terminate"},
    {"-p", "-pause"},
    {"-r", "-resume"},
    {"-c", "-command"},
    {"-h", "-help"},
}};
}

QStringList argumentList(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

int serviceOptionCode(int argc, char *argv[])
{
    return serviceOptionCode(argumentList(argc, argv));
}

int serviceOptionCode(const QStringList &arguments)
{
    if (arguments.size() < 2)
        return ServiceOptionNone;
    const QString &first = arguments.at(1);
    // Only the first argument is compared; "prog x -i" gives ServiceOptionNone.
    for (int code = 0; code < int(kSwitches.size()); ++code) {
        if (first == QLatin1String(kSwitches[code].first)
            || first == QLatin1String(kSwitches[code].second))
            return code;
    }
    return ServiceOptionNone;
}

bool isForegroundRun(const QStringList &arguments)
{
    // "enable_debug" followed by anything else is not a foreground run; no switch matches it
    // either, so runsTheService counts it as a run as the service.
    return arguments.size() == 2 && arguments.at(1) == foregroundRunArgument;
}

bool usesSystemScope(const QStringList &arguments)
{
    return !isForegroundRun(arguments) && serviceOptionCode(arguments) != ServiceOptionInstall;
}

bool runsTheService(const QStringList &arguments)
{
    const int option = serviceOptionCode(arguments);
    return !isForegroundRun(arguments)
           && (option == ServiceOptionNone || option == ServiceOptionExec);
}
