#include "service/ProcessProgress.h"

#include <QFile>
#include <QList>

namespace {
// utime and stime, fields 14 and 15 of /proc/<pid>/stat, counted from the
// state (field 3) after the command's closing parenthesis.
constexpr int userTimeAfterState = 11;
constexpr int systemTimeAfterState = 12;

QByteArray readProcFile(pid_t pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
}

ProcessProgress::ProcessProgress(pid_t pid)
    : m_pid(pid), m_cpuTicks(cpuTicks()), m_bytesRead(_bytesRead())
{}

bool ProcessProgress::advanced()
{
    const qint64 ticks = cpuTicks();
    const qint64 bytesRead = _bytesRead();
    const bool grew = ticks > m_cpuTicks || bytesRead > m_bytesRead;
    m_cpuTicks = ticks;
    m_bytesRead = bytesRead;
    return grew;
}

qint64 ProcessProgress::cpuTicks() const
{
    // The name in parentheses may hold spaces and parentheses of its own.
    const QByteArray stat = readProcFile(m_pid, "stat");
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 1).simplified().split(' ');
    return fields.value(userTimeAfterState).toLongLong()
           + fields.value(systemTimeAfterState).toLongLong();
}

// "rchar" and "read_bytes" of /proc/<pid>/io, added up: either grows while
// the process reads, from the page cache or from the disk.
qint64 ProcessProgress::_bytesRead() const
{
    qint64 total = 0;
    for (const QByteArray &line : readProcFile(m_pid, "io").split('\n')) {
        if (line.startsWith("rchar:") || line.startsWith("read_bytes:"))
            total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return total;
}
