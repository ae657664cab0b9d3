// PyloDBServer: the management program. One instance per user; it logs the
// power user in, then works against the database service (service mode) or
// runs the server core in this process (local mode).
#include "app/startup/ManagerStartup.h"
#include "desktop/ProgramIdentity.h"
#include "desktop/ProgramStart.h"
#include "desktop/SingleInstance.h"

#include <QApplication>
#include <QDebug>

namespace {
constexpr int kStartPauseMs = 2000;

// How long a restarted instance waits for the one that started it.
constexpr int kPreviousInstanceWaitMs = 10000;
} // namespace

int main(int argc, char *argv[])
{
    ProgramStart::limitDebugOutput();
    ProgramStart::pauseBeforeStart(kStartPauseMs);
    if (!ProgramStart::waitForPreviousInstance(kPreviousInstanceWaitMs))
        qWarning() << "main: the previous instance still runs";
    QApplication application(argc, argv);
    SingleInstance instance(QStringLiteral("PyloDBServer"));
    if (instance.isRunning())
        return ProgramStart::wakeRunningInstance(instance);
    QApplication::setApplicationDisplayName(ProgramIdentity::managementProgram().windowTitle);
    ProgramStart::applyLook();
    ManagerStartup program;
    const int code = program.run();
    qDebug() << "main exit" << code;
    return code;
}
