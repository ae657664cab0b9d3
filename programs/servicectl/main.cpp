// pylo-servicectl: starts, stops, queries, installs and uninstalls the
// database service, and copies the public configuration into the system
// scope. Queries need no rights; everything that changes the system needs
// root (the controller runs it through pkexec when it is not root itself).
#include "servicecontrol/ServiceControlExitCode.h"
#include "service/ServiceControlTool.h"
#include "service/ServiceOptionCode.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

#include <exception>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = argumentList(argc, argv);
    try {
        ServiceControlTool tool(&ServiceControlTool::systemBackend);
        return tool.run(QFileInfo(arguments.value(0)).fileName(), arguments.mid(1));
    } catch (const std::exception &error) {
        QTextStream(stderr) << "internal error: " << error.what() << Qt::endl;
        return ServiceControlExitCode::internal;
    }
}
