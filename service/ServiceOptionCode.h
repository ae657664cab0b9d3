#pragma once

#include <QString>
#include <QStringList>

// The service program's command line. The first argument after the program
// name picks the switch (exact, case-sensitive):
//   0 -i/-install, 1 -u/-uninstall, 2 -v/-verbose, 3 -e/-exec,
//   4 -t/-terminate, 5 -p/-pause, 6 -r/-resume, 7 -c/-command, 8 -h/-help,
//   -1 anything else or no argument (run as the service).
enum ServiceOption {
    ServiceOptionNone = -1,
    ServiceOptionInstall = 0,
    ServiceOptionUninstall,
    ServiceOptionVerbose,
    ServiceOptionExec,
    ServiceOptionTerminate,
    ServiceOptionPause,
    ServiceOptionResume,
    ServiceOptionCommand,
    ServiceOptionHelp
};

// Arguments are read in the local 8-bit encoding.
int serviceOptionCode(int argc, char *argv[]);
// `arguments` as QCoreApplication::arguments(): the program name first.
int serviceOptionCode(const QStringList &arguments);

inline const QString foregroundRunArgument = QStringLiteral("enable_debug");

// Exactly one argument after the program name, and it is "enable_debug".
bool isForegroundRun(const QStringList &arguments);

// The foreground run and the install command work on the public
// configuration scope; every other run on the system scope.
bool usesSystemScope(const QStringList &arguments);

// The run as the service: no switch, or the exec switch. Only it reads the
// system scope below the working folder; the other switches read nothing
// there.
bool runsTheService(const QStringList &arguments);

QStringList argumentList(int argc, char *argv[]);
