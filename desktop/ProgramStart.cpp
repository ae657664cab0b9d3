#include "desktop/ProgramStart.h"

#include "desktop/DesktopPalette.h"
#include "desktop/SingleInstance.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QLoggingCategory>
#include <QThread>

#include <cerrno>
#include <signal.h>

namespace {

constexpr int kPollMs = 20;

// A process that has ended but was not yet reaped by its parent counts as
// ended: it runs nothing and holds nothing any more.
bool isRunning(qint64 pid)
{
    if (::kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    // "pid (name) state ...": the name may hold blanks and parentheses.
    const QByteArray line = stat.readAll();
    const int nameEnd = line.lastIndexOf(')');
    return nameEnd < 0 || line.size() < nameEnd + 3 || line.at(nameEnd + 2) != 'Z';
}

}

namespace ProgramStart {

int startPauseMs(int defaultMs)
{
    bool ok = false;
    const int overrideMs = qEnvironmentVariableIntValue(kPauseOverrideVariable, &ok);
    return ok && overrideMs >= 0 ? overrideMs : defaultMs;
}

void pauseBeforeStart(int defaultMs)
{
    QThread::msleep(ulong(startPauseMs(defaultMs)));
}

bool waitForPreviousInstance(int timeoutMs)
{
    const QByteArray text = qgetenv(kPreviousInstanceVariable);
    qunsetenv(kPreviousInstanceVariable);
    bool ok = false;
    const qint64 pid = text.toLongLong(&ok);
    if (!ok || pid <= 0 || pid == QCoreApplication::applicationPid())
        return true;
    const QDeadlineTimer deadline(timeoutMs);
    while (isRunning(pid)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(kPollMs);
    }
    return true;
}

QString wakeUpMessage()
{
    return QStringLiteral("Wake up!");
}

int wakeRunningInstance(SingleInstance &instance)
{
    return instance.sendMessage(wakeUpMessage()) ? 0 : 1;
}

void limitDebugOutput()
{
    // Rules set here rank below QT_LOGGING_RULES: a rule given there turns
    // on what it names and leaves the rest off.
    if (!QFileInfo::exists(QDir::current().filePath(QStringLiteral("enable_debug"))))
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
}

void applyLook()
{
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif, QFont::PreferAntialias);
    font.setPixelSize(12);
    QApplication::setFont(font);
    QApplication::setPalette(DesktopPalette::applicationPalette());
}

}
