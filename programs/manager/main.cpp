#include "app/ProgramStart.h"
#include "app/SingleInstance.h"

#include <QApplication>

namespace {
constexpr int kStartPauseMs = 2000;
}

int main(int argc, char *argv[])
{
    ProgramStart::pauseBeforeStart(kStartPauseMs);
    QApplication application(argc, argv);
    SingleInstance instance(QStringLiteral("PyloDBServer"));
    if (instance.isRunning())
        return ProgramStart::wakeRunningInstance(instance);
    ProgramStart::applyLook(application);
    return 0;
}
