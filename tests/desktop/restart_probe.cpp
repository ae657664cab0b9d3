// Restarts itself through restartProgram() until three instances have run.
// The first argument names a log; each instance, once it has waited for the
// instance that started it, appends "start <pid> <previous pid or -> <its
// arguments joined by |>", and "end <pid>" right before it returns, some
// time after it asked for the restart.

#include "desktop/ProcessLauncher.h"
#include "desktop/ProgramStart.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <QTimer>

namespace {
constexpr int kInstances = 3;
constexpr int kLingerMs = 400;

int append(const QString &path, const QByteArray &line)
{
    QFile log(path);
    if (!log.open(QIODevice::Append | QIODevice::Text))
        return -1;
    log.write(line + '\n');
    log.close();
    log.open(QIODevice::ReadOnly | QIODevice::Text);
    return int(log.readAll().count("start "));
}
}

int main(int argc, char *argv[])
{
    const QByteArray previous = qgetenv(ProgramStart::kPreviousInstanceVariable);
    if (!ProgramStart::waitForPreviousInstance(10000))
        return 3;
    QCoreApplication application(argc, argv);
    if (argc < 2)
        return 2;
    const QString log = QString::fromLocal8Bit(argv[1]);
    const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
    const QByteArray arguments = QCoreApplication::arguments().mid(1).join(QLatin1Char('|')).toUtf8();
    const int started = append(log, "start " + pid + ' ' + (previous.isEmpty() ? "-" : previous) + ' '
                                        + (qEnvironmentVariableIsSet(ProgramStart::kPreviousInstanceVariable)
                                               ? "inherited" : "clean")
                                        + ' ' + arguments);
    if (started < 0)
        return 2;
    if (started < kInstances) {
        QTimer::singleShot(0, [] {
            if (!restartProgram())
                QCoreApplication::exit(4);
        });
        const int code = application.exec();
        if (code != 0)
            return code;
        QThread::msleep(kLingerMs);
    }
    append(log, "end " + pid);
    return 0;
}
