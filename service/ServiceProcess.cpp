#include "service/ServiceProcess.h"

#include <QFile>

#include <algorithm>

#include <unistd.h>

namespace {
// Field 22 of /proc/<pid>/stat, counted from the state (field 3).
constexpr int startTimeAfterState = 19;

QByteArray readProcFile(pid_t pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The value of a "Name:\tvalue" line of /proc/<pid>/status.
QByteArray statusField(const QByteArray &status, const QByteArray &name)
{
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).simplified();
    }
    return QByteArray();
}
}

ServiceProcess::ServiceProcess(uid_t user, qint64 started) : m_user(user), m_started(started) {}

bool ServiceProcess::isAlive(pid_t pid)
{
    if (pid <= 0)
        return false;
    const QByteArray state = statusField(readProcFile(pid, "status"), "State");
    return !state.isEmpty() && !state.startsWith('Z');
}

ServiceProcess::Kind ServiceProcess::examine(pid_t pid) const
{
    if (pid <= 0 || m_user == 0 || m_started < 0)
        return Kind::Stranger;
    const QByteArray status = readProcFile(pid, "status");
    const QByteArray state = statusField(status, "State");
    if (state.isEmpty() || state.startsWith('Z'))
        return Kind::Gone;
    // Real, effective, saved and file system ids: the first is the real one.
    bool ok = false;
    const uint realUser = statusField(status, "Uid").split(' ').value(0).toUInt(&ok);
    if (!ok || uid_t(realUser) != m_user)
        return Kind::Stranger;
    // Asked after the user, so that a process that took the pid meanwhile
    // does not pass for the one examined.
    return startTime(pid) == m_started ? Kind::Service : Kind::Stranger;
}

ProcessHandle ServiceProcess::take(pid_t pid) const
{
    if (pid <= 0)
        return ProcessHandle();
    ProcessHandle process(pid);
    if (process.isOpen() && examine(pid) == Kind::Service)
        return process;
    return ProcessHandle();
}

qint64 ServiceProcess::startTime(pid_t pid)
{
    if (pid <= 0)
        return -1;
    // The name in parentheses (field 2) may hold spaces and parentheses of
    // its own: the fields go on after the last ')'.
    const QByteArray stat = readProcFile(pid, "stat");
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0)
        return -1;
    const QList<QByteArray> fields = stat.mid(nameEnd + 1).simplified().split(' ');
    bool ok = false;
    const qint64 ticks = fields.value(startTimeAfterState).toLongLong(&ok);
    return ok ? ticks : -1;
}

qint64 ServiceProcess::secondsSince(qint64 startTime)
{
    if (startTime < 0)
        return -1;
    QFile uptime(QStringLiteral("/proc/uptime"));
    bool ok = false;
    const double now =
        uptime.open(QIODevice::ReadOnly) ? uptime.readAll().split(' ').value(0).toDouble(&ok) : 0.0;
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!ok || ticksPerSecond <= 0)
        return -1;
    return std::max<qint64>(0, qint64(now) - startTime / ticksPerSecond);
}
