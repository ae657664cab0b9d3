#include "desktop/ProcessLauncher.h"

#include "desktop/ProgramStart.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QUrl>

namespace {
ProcessLauncher *installedLauncher = nullptr;
}

ProcessLauncher::~ProcessLauncher() = default;

ProcessLauncher &ProcessLauncher::current()
{
    static DetachedProcessLauncher real;
    return installedLauncher ? *installedLauncher : real;
}

ProcessLauncher *ProcessLauncher::install(ProcessLauncher *launcher)
{
    ProcessLauncher *previous = installedLauncher;
    installedLauncher = launcher;
    return previous;
}

bool DetachedProcessLauncher::startDetached(const QString &program, const QStringList &arguments)
{
    return QProcess::startDetached(program, arguments);
}

bool DetachedProcessLauncher::openUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

bool restartProgram()
{
    QCoreApplication::quit();
    // The program path is argv[0] of the new process already; passing it
    // again among the arguments would add one more copy at every restart.
    // The process id travels in the environment for the same reason; it is
    // set only for the start, so nothing else this process starts sees it.
    qputenv(ProgramStart::kPreviousInstanceVariable,
            QByteArray::number(QCoreApplication::applicationPid()));
    const bool started = ProcessLauncher::current().startDetached(
        QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1));
    qunsetenv(ProgramStart::kPreviousInstanceVariable);
    return started;
}
