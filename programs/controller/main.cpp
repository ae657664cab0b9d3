/*
 * Starts the service controller. After a pause, a second start wakes the instance that is already
 * running and returns what that call gives. Otherwise it selects the controller's message table,
 * applies the look and shows the main window.
 */
#include "desktop/ProgramStart.h"
#include "desktop/SingleInstance.h"
#include "common/Messages.h"
#include "controller/mainwindow.h"

#include <QApplication>

namespace {
constexpr int kStartPauseMs = 1000;
}

int main(int argc, char *argv[])
{
    ProgramStart::limitDebugOutput();
    ProgramStart::pauseBeforeStart(kStartPauseMs);
    QApplication application(argc, argv);
    SingleInstance instance(QStringLiteral("PyloDBServiceController"));
    if (instance.isRunning())
        return ProgramStart::wakeRunningInstance(instance);
    Messages::setTable(Messages::Table::Controller);
    QApplication::setApplicationDisplayName(QStringLiteral("Pylo DB Service Controller"));
    ProgramStart::applyLook();
    mainwindow window;
    window.show();
    return application.exec();
}
