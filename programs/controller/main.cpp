#include "app/ProgramStart.h"
#include "app/SingleInstance.h"
#include "common/Messages.h"

#include <QApplication>

namespace {
constexpr int kStartPauseMs = 1000;
}

int main(int argc, char *argv[])
{
    ProgramStart::pauseBeforeStart(kStartPauseMs);
    QApplication application(argc, argv);
    SingleInstance instance(QStringLiteral("PyloDBServiceController"));
    if (instance.isRunning())
        return ProgramStart::wakeRunningInstance(instance);
    Messages::setTable(Messages::Table::Controller);
    ProgramStart::applyLook(application);
    return 0;
}
