#pragma once

#include <QString>
#include <QStringList>

// One command line of pylo-servicectl (the arguments after the program
// name, taken as a list: no shell, no quoting rules):
//
//   "<service name>" -s | -t | -r | -p | -q | -qt | -u | -prepare
//                                -prepare: gives the service's working folder
//                                to its account (the systemd unit runs it as
//                                root before every start)
//   -i <service program> \\LocalSystem
//   -copy-ini <public folder>    the public ini into the system scope
//   -copy-db <public folder>     the public database, when the system scope has none
//   -setup <public folder> [<service program> \\LocalSystem]
//                                all the root work of the controller's start in
//                                one run (one administrator approval): -copy-ini,
//                                then -copy-db, then -i unless the service is
//                                installed with that program already
//   -apply <public folder>       all the root work of the controller's Apply in
//                                one run: -copy-ini, then the installed start
//                                type brought in line with the copied ini, and
//                                a service that ran started again
//   -h
struct ServiceControlRequest
{
    enum Action {
        Invalid,
        Help,
        Start,
        Stop,
        Resume,
        Pause,
        QueryState,
        QueryStartType,
        Install,
        Uninstall,
        Prepare,
        CopyIni,
        CopyDatabase,
        Setup,
        Apply
    };

    static ServiceControlRequest parse(const QStringList &arguments);
    static QString usageText(const QString &programName);

    // The account argument of an install: the service manager's local
    // system account, which stands for the back end's own service account.
    static inline const QString localSystemAccount = QStringLiteral("\\\\LocalSystem");

    Action action = Invalid;
    QString serviceName;  // the commands on a named service
    QString programPath;  // Install; Setup, where it may be empty (no install)
    QString publicFolder; // CopyIni, CopyDatabase, Setup, Apply
    QString error;        // Invalid: what is wrong with the command line
};
