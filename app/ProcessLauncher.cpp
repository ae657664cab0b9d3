#include "app/ProcessLauncher.h"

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
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.isEmpty())
        return false;
    // The program path is argv[0] of the new process already; passing it
    // again among the arguments would add one more copy at every restart.
    return ProcessLauncher::current().startDetached(arguments.first(), arguments.mid(1));
}
