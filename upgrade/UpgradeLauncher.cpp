/*
 * Runs the opener program on one file as a child process and turns the way it ended into true or
 * false plus a failure text. Starting and finishing are each waited for up to the time limit. The
 * QProcess is deleted on every path except the one where the opener is still running at the limit.
 */
#include "upgrade/UpgradeLauncher.h"

#include <QDebug>
#include <QProcess>

UpgradeLauncher::~UpgradeLauncher() = default;

DesktopUpgradeLauncher::DesktopUpgradeLauncher(const QString &program, int timeLimitMs)
    : m_program(program), m_timeLimitMs(timeLimitMs)
{}

bool DesktopUpgradeLauncher::openLocalFile(const QString &absolutePath, QString &failure)
{
    // Destroying a QProcess ends its program: a handler still running at
    // the time limit keeps its object.
    auto *handler = new QProcess;
    // The opener's output goes to this process's own stdout and stderr rather than into buffers
    // nobody reads.
    handler->setProcessChannelMode(QProcess::ForwardedChannels);
    handler->start(m_program, {absolutePath});
    if (!handler->waitForStarted(m_timeLimitMs)) {
        failure = QStringLiteral("%1 could not be run: %2").arg(m_program, handler->errorString());
        delete handler;
        return false;
    }
    // waitForFinished also returns false when the process has already ended; the state check tells
    // that case apart from a real time-out.
    if (!handler->waitForFinished(m_timeLimitMs) && handler->state() != QProcess::NotRunning) {
        qDebug() << "DesktopUpgradeLauncher::openLocalFile" << m_program
                 << "still runs; the file is taken";
        return true;
    }
    // Only a normal exit with code 0 counts; exit code 3 gives "xdg-open ended with exit code 3".
    const bool opened = handler->exitStatus() == QProcess::NormalExit && handler->exitCode() == 0;
    if (handler->exitStatus() != QProcess::NormalExit)
        failure = QStringLiteral("%1 ended abnormally").arg(m_program);
    else if (!opened)
        failure =
            QStringLiteral("%1 ended with exit code %2").arg(m_program).arg(handler->exitCode());
    delete handler;
    return opened;
}
