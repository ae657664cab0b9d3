/*
 * Turns the command line of pylo-servicectl into one request. A request holds an action plus the
 * service name, program path or public folder that action takes, or an error text when the line
 * does not fit. The commands led by their own option (-h, -i, -setup and the public-folder
 * commands) are tried first. Only after them is the line read as a service name followed by one
 * option. usageText gives the matching help.
 */
#include "servicecontrol/ServiceControlRequest.h"

#include <utility>

namespace {
// These options must follow a service name and are matched exactly, so "-S" or "--s" is unknown.
const std::pair<const char *, ServiceControlRequest::Action> serviceOptions[] = {
    {"-s", ServiceControlRequest::Start},      {"-t", ServiceControlRequest::Stop},
    {"-r", ServiceControlRequest::Resume},     {"-p", ServiceControlRequest::Pause},
    {"-q", ServiceControlRequest::QueryState}, {"-qt", ServiceControlRequest::QueryStartType},
    {"-u", ServiceControlRequest::Uninstall},  {"-prepare", ServiceControlRequest::Prepare},
};

// The commands that take only the public folder.
const std::pair<const char *, ServiceControlRequest::Action> publicFolderOptions[] = {
    {"-copy-ini", ServiceControlRequest::CopyIni},
    {"-copy-db", ServiceControlRequest::CopyDatabase},
    {"-apply", ServiceControlRequest::Apply},
};

// Callers tell a failed parse by its error text; the other fields stay at their defaults.
ServiceControlRequest invalid(const QString &error)
{
    ServiceControlRequest request;
    request.error = error;
    return request;
}

ServiceControlRequest withAction(ServiceControlRequest::Action action)
{
    ServiceControlRequest request;
    request.action = action;
    return request;
}
}

ServiceControlRequest ServiceControlRequest::parse(const QStringList &arguments)
{
    // With no arguments value(0) is empty, which falls through to the service-name check and its
    // error.
    const QString first = arguments.value(0);
    if (arguments.size() == 1 && first == QLatin1String("-h"))
        return withAction(Help);
    if (first == QLatin1String("-i")) {
        // The last word must equal localSystemAccount exactly. The program path is taken as given
        // here, even when it is empty.
        if (arguments.size() != 3 || arguments.at(2) != localSystemAccount)
            return invalid(QStringLiteral("-i takes the service program and %1").arg(localSystemAccount));
        ServiceControlRequest request = withAction(Install);
        request.programPath = arguments.at(1);
        return request;
    }
    if (first == QLatin1String("-setup")) {
        // Two words mean the folder only, and four words ending in the account mean a program too.
        // Three words, or four with any other last word, are rejected, as is an empty folder in
        // either form.
        const bool withProgram = arguments.size() == 4 && arguments.at(3) == localSystemAccount;
        if ((arguments.size() != 2 && !withProgram) || arguments.at(1).isEmpty())
            return invalid(QStringLiteral("-setup takes the public folder, and the service program and %1")
                               .arg(localSystemAccount));
        ServiceControlRequest request = withAction(Setup);
        request.publicFolder = arguments.at(1);
        request.programPath = withProgram ? arguments.at(2) : QString();
        return request;
    }
    // Each of these options needs exactly the folder after it. A wrong count gives an error naming
    // the option, not the service-name error.
    for (const auto &[option, action] : publicFolderOptions) {
        if (first != QLatin1String(option))
            continue;
        if (arguments.size() != 2 || arguments.at(1).isEmpty())
            return invalid(QStringLiteral("%1 takes the public folder").arg(first));
        ServiceControlRequest request = withAction(action);
        request.publicFolder = arguments.at(1);
        return request;
    }
    // Reached only when the first word is none of the leading options. So "-x", or "-h" with more
    // words, is refused here as a service name starting with "-".
    if (arguments.size() != 2 || first.isEmpty() || first.startsWith(QLatin1Char('-')))
        return invalid(QStringLiteral("Expected a service name and one option"));
    for (const auto &[option, action] : serviceOptions) {
        if (arguments.at(1) == QLatin1String(option)) {
            ServiceControlRequest request = withAction(action);
            request.serviceName = first;
            return request;
        }
    }
    // Here only the second word is unknown; "MyService -z" gives "Unknown option -z".
    return invalid(QStringLiteral("Unknown option %1").arg(arguments.at(1)));
}

QString ServiceControlRequest::usageText(const QString &programName)
{
    // programName fills %1 and localSystemAccount fills %2. The exit codes named here repeat
    // ServiceControlExitCode's values, so a change there needs this text changed too.
    return QStringLiteral(
               "%1 \"<service name>\" -s | -t | -r | -p | -q | -qt | -u | -prepare\n"
               "%1 -i <service program> %2\n"
               "%1 -copy-ini <public folder> | -copy-db <public folder>\n"
               "%1 -setup <public folder> [<service program> %2]\n"
               "%1 -apply <public folder>\n"
               "%1 -h\n"
               "\t-s\t: Start the service\n"
               "\t-t\t: Stop the service\n"
               "\t-r, -p\t: Resume, pause (refused: the service cannot be paused)\n"
               "\t-q\t: Exit code 0 not installed, 1 stopped, 2 running\n"
               "\t-qt\t: Exit code 0 automatic start, 1 manual start, 3 not installed\n"
               "\t-u\t: Uninstall the service\n"
               "\t-prepare: Give the service's working folder to its account, as\n"
               "\t\t  every start does (files with other names excepted)\n"
               "\t-i\t: Install the service program (an absolute path, to a file and\n"
               "\t\t  folders only root can change) under the service's own\n"
               "\t\t  account; the start type comes from the system-scope ini.\n"
               "\t\t  Installed already with that program: done\n"
               "\t-copy-ini: Copy the public ini into the system scope\n"
               "\t-copy-db\t: Copy the public database into the system scope, when\n"
               "\t\t  none is there yet\n"
               "\t-setup\t: -copy-ini, -copy-db, then -i when a program is given;\n"
               "\t\t  exit code 1 when the settings were not copied, 5 when the\n"
               "\t\t  database copy or the install failed after them\n"
               "\t-apply\t: -copy-ini, then the installed start type changed to the\n"
               "\t\t  copied one when it differs, and a running service started\n"
               "\t\t  again; exit code 1 when the settings were not copied, 6\n"
               "\t\t  when the change or the restart failed after them\n"
               "Start, stop, install, uninstall, -prepare, the copies, -setup and -apply\n"
               "need root.\n"
               "Errors: 64 bad usage, 69 service manager unavailable, 70 internal\n"
               "error, 77 not permitted.")
        .arg(programName, localSystemAccount);
}
