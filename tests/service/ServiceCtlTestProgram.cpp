// pylo-servicectl as the tests build it: the same tool, with the back end
// taken from the environment instead of the machine's.
//   PYLO_SERVICECTL_STATE      the plain back end's state folder
//   PYLO_SERVICECTL_ACCOUNT    the account either back end runs the
//                              service under when root (a throw-away one
//                              of the test's; without it no account is
//                              ever made)
//   PYLO_SERVICECTL_SYSTEMCTL  a systemctl to use instead (the systemd back
//                              end, also used as useradd), with
//   PYLO_SERVICECTL_UNITS      the folder for its unit file
//   PYLO_SERVICECTL_STRICT     when set, -i takes only what the real program
//                              takes; otherwise also a service program (and
//                              a tool for the systemd unit) owned by the
//                              calling user
//   PYLO_SERVICECTL_REFUSED_START_TYPES
//                              "Auto", "Manual" or both, comma separated: the
//                              plain back end refuses to install the service
//                              with these start types, as a service manager
//                              that cannot register it
//   PYLO_SERVICECTL_START_MS, PYLO_SERVICECTL_STOP_MS
//                              the plain back end's waits (15000 each unless
//                              set): for a start that does no work, and for
//                              a stop
//   PYLO_SERVICECTL_START_LIMIT_MS
//                              the longest the plain back end waits for a
//                              start that keeps working (the back end's
//                              own unless set)
//   PYLO_SERVICECTL_LOCK_MS    how long root's runs wait for each other (a
//                              minute unless set)
//   PYLO_SERVICECTL_STOP_BEFORE_RUN
//                              when set, the plain back end's start stops
//                              itself (SIGSTOP) once it has published its
//                              process, before it lets it run the program
// Root's runs take their lock in the state folder (the unit folder for
// systemd).
// The plain back end hands PYLO_IDLE_SERVICE_FAILS, PYLO_IDLE_SERVICE_STOPS,
// PYLO_IDLE_SERVICE_SAYS, PYLO_START_PROBE_WORK_MS,
// PYLO_START_PROBE_READY_FILE and PYLO_START_PROBE_END_FILE down to the
// service.
#include "service/PlainServiceBackend.h"
#include "service/ServiceControlTool.h"
#include "service/ServiceOptionCode.h"
#include "service/SystemdServiceBackend.h"

#include <QCoreApplication>

#include <csignal>

namespace {
class RefusingBackend : public PlainServiceBackend
{
public:
    using PlainServiceBackend::PlainServiceBackend;

    bool install(ServiceStartType startType) override
    {
        const QStringList refused = qEnvironmentVariable("PYLO_SERVICECTL_REFUSED_START_TYPES").split(QLatin1Char(','));
        if (refused.contains(startType == ServiceStartType::Auto ? QStringLiteral("Auto") : QStringLiteral("Manual")))
            return fail(QStringLiteral("The test's service manager refuses this start type"));
        return PlainServiceBackend::install(startType);
    }
};

int milliseconds(const char *variable, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(variable, &ok);
    return ok ? value : fallback;
}

std::unique_ptr<ServiceBackend> testBackend(const ServiceDefinition &definition)
{
    ServiceDefinition testDefinition = definition;
    const QString account = qEnvironmentVariable("PYLO_SERVICECTL_ACCOUNT");
    if (!account.isEmpty())
        testDefinition.account = account;
    const QString systemctl = qEnvironmentVariable("PYLO_SERVICECTL_SYSTEMCTL");
    if (!systemctl.isEmpty()) {
        SystemdServiceBackend::Tools tools;
        tools.systemctl = systemctl;
        tools.useradd = systemctl;
        tools.unitFolder = qEnvironmentVariable("PYLO_SERVICECTL_UNITS");
        tools.runtimeFolder = tools.unitFolder;
        tools.callerOwnedToolAllowed = qEnvironmentVariableIsEmpty("PYLO_SERVICECTL_STRICT");
        return std::make_unique<SystemdServiceBackend>(testDefinition, tools);
    }
    auto plain = std::make_unique<RefusingBackend>(testDefinition,
                                                       qEnvironmentVariable("PYLO_SERVICECTL_STATE"));
    plain->setStateReadableByAll(true);
    plain->setTimeouts(milliseconds("PYLO_SERVICECTL_START_MS", 15000),
                       milliseconds("PYLO_SERVICECTL_STOP_MS", 15000));
    bool limitSet = false;
    const int startLimitMs =
        qEnvironmentVariableIntValue("PYLO_SERVICECTL_START_LIMIT_MS", &limitSet);
    if (limitSet)
        plain->setStartLimit(startLimitMs);
    plain->setUserAddProgram(QStringLiteral("/bin/false"));
    if (qEnvironmentVariableIsSet("PYLO_SERVICECTL_STOP_BEFORE_RUN"))
        plain->setBeforeRun([] { std::raise(SIGSTOP); });
    plain->setPassedVariables(
        {QStringLiteral("PYLO_IDLE_SERVICE_FAILS"), QStringLiteral("PYLO_IDLE_SERVICE_STOPS"),
         QStringLiteral("PYLO_IDLE_SERVICE_SAYS"), QStringLiteral("PYLO_START_PROBE_WORK_MS"),
         QStringLiteral("PYLO_START_PROBE_READY_FILE"), QStringLiteral("PYLO_START_PROBE_END_FILE")});
    return plain;
}
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = argumentList(argc, argv);
    ServiceControlTool tool(&testBackend);
    tool.setCallerOwnedProgramsAllowed(qEnvironmentVariableIsEmpty("PYLO_SERVICECTL_STRICT"));
    const bool systemd = qEnvironmentVariableIsSet("PYLO_SERVICECTL_SYSTEMCTL");
    tool.setRunLock(
        qEnvironmentVariable(systemd ? "PYLO_SERVICECTL_UNITS" : "PYLO_SERVICECTL_STATE"),
        milliseconds("PYLO_SERVICECTL_LOCK_MS", 60000));
    return tool.run(QStringLiteral("pylo-servicectl"), arguments.mid(1));
}
