// Runs one instance of a program named by the first argument on the
// single-instance layer. The first instance prints "socket <path>",
// "primary" and then each
// message it receives; a second start exits as the desktop programs do
// (0 delivered, 1 not).

#include "desktop/ProgramStart.h"
#include "desktop/SingleInstance.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc != 2)
        return 2;
    SingleInstance instance(QString::fromLocal8Bit(argv[1]));
    if (instance.isRunning())
        return ProgramStart::wakeRunningInstance(instance);
    QObject::connect(&instance, &SingleInstance::messageReceived, [](const QString &message) {
        std::printf("message %s\n", qPrintable(message));
        std::fflush(stdout);
    });
    std::printf("socket %s\nprimary\n", qPrintable(instance.serverName()));
    std::fflush(stdout);
    return application.exec();
}
