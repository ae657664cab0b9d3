// pylo-servicectl as the tests build it: the same tool, with the back end
// taken from the environment instead of the machine's.
//   PYLO_SERVICECTL_STATE      the plain back end's state folder
//   PYLO_SERVICECTL_SYSTEMCTL  a systemctl to use instead (the systemd back
//                              end, also used as useradd), with
//   PYLO_SERVICECTL_UNITS      the folder for its unit file
// A service program owned by the calling user is accepted for -i.
#include "service/PlainServiceBackend.h"
#include "service/ServiceControlTool.h"
#include "service/ServiceOptionCode.h"
#include "service/SystemdServiceBackend.h"

#include <QCoreApplication>

namespace {
std::unique_ptr<ServiceBackend> testBackend(const ServiceDefinition &definition)
{
    const QString systemctl = qEnvironmentVariable("PYLO_SERVICECTL_SYSTEMCTL");
    if (!systemctl.isEmpty()) {
        SystemdServiceBackend::Tools tools;
        tools.systemctl = systemctl;
        tools.useradd = systemctl;
        tools.unitFolder = qEnvironmentVariable("PYLO_SERVICECTL_UNITS");
        tools.runtimeFolder = tools.unitFolder;
        return std::make_unique<SystemdServiceBackend>(definition, tools);
    }
    auto plain = std::make_unique<PlainServiceBackend>(definition,
                                                       qEnvironmentVariable("PYLO_SERVICECTL_STATE"));
    plain->setStateReadableByAll(true);
    plain->setTimeouts(15000, 15000);
    return plain;
}
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = argumentList(argc, argv);
    ServiceControlTool tool(&testBackend);
    tool.setCallerOwnedProgramsAllowed(true);
    return tool.run(QStringLiteral("pylo-servicectl"), arguments.mid(1));
}
