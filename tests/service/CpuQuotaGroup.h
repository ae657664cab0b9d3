#pragma once

#include "tests/service/ServiceTestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <QThread>

#include <csignal>
#include <unistd.h>
#include <utility>

namespace CpuQuota {
// Writes `text` into the file at `path`.
inline bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.flush();
}

}

// A cgroup whose processes together get `percent` of one CPU at most (or
// `quotaUs` of CPU time in each `periodUs`): a cgroup v2 one (cpu.max)
// where a v2 hierarchy offers the cpu controller, else one of the v1 cpu
// controller (its CFS quota). Processes that write "0" into procsPath()
// move into it, or are moved by take(). Whatever is left in it is killed
// with this object, which then removes the group.
class CpuQuotaGroup
{
public:
    explicit CpuQuotaGroup(int percent) : CpuQuotaGroup(percent * 1000, 100000) {}

    CpuQuotaGroup(qint64 quotaUs, qint64 periodUs)
    {
        const QByteArray quota = QByteArray::number(quotaUs);
        const QByteArray period = QByteArray::number(periodUs);
        const QString name =
            QStringLiteral("pylo-start-%1").arg(QRandomGenerator::global()->generate(), 0, 16);
        for (const QByteArray &line :
             ServiceTestSupport::readFile(QStringLiteral("/proc/self/mountinfo")).split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            const qsizetype separator = fields.indexOf("-");
            if (separator < 0 || fields.size() < separator + 4)
                continue;
            const QString mountPoint = QString::fromUtf8(fields.at(4));
            const QByteArray type = fields.at(separator + 1);
            if (type == "cgroup2"
                && ServiceTestSupport::readFile(mountPoint + QStringLiteral("/cgroup.controllers"))
                       .split(' ')
                       .contains("cpu")) {
                CpuQuota::writeText(mountPoint + QStringLiteral("/cgroup.subtree_control"), "+cpu");
                if (_make(mountPoint + QLatin1Char('/') + name, {{"cpu.max", quota + ' ' + period}}))
                    return;
            } else if (type == "cgroup" && fields.at(separator + 3).split(',').contains("cpu")) {
                if (_make(mountPoint + QLatin1Char('/') + name,
                          {{"cpu.cfs_period_us", period}, {"cpu.cfs_quota_us", quota}}))
                    return;
            }
        }
    }

    ~CpuQuotaGroup()
    {
        if (m_path.isEmpty())
            return;
        // A start a test gave up on may still run in here: ended, it leaves
        // neither a service nor an account in use behind.
        QDeadlineTimer bound(10000);
        while (!members().isEmpty() && !bound.hasExpired()) {
            for (const QByteArray &pid : members())
                ::kill(pid_t(pid.toInt()), SIGKILL);
            QThread::msleep(50);
        }
        ::rmdir(QFile::encodeName(m_path).constData());
    }

    CpuQuotaGroup(const CpuQuotaGroup &) = delete;
    CpuQuotaGroup &operator=(const CpuQuotaGroup &) = delete;

    bool isValid() const { return !m_path.isEmpty(); }
    QByteArray procsPath() const
    {
        return QFile::encodeName(m_path + QStringLiteral("/cgroup.procs"));
    }
    // Moves the process `pid` into the group.
    bool take(pid_t pid) const
    {
        return CpuQuota::writeText(QFile::decodeName(procsPath()), QByteArray::number(pid));
    }
    // The pids of the processes in the group.
    QList<QByteArray> members() const
    {
        QList<QByteArray> pids = ServiceTestSupport::readFile(QFile::decodeName(procsPath())).split('\n');
        pids.removeAll(QByteArray());
        return pids;
    }

private:
    bool _make(const QString &path, const QList<std::pair<const char *, QByteArray>> &settings)
    {
        if (!QDir().mkdir(path))
            return false;
        for (const auto &[file, value] : settings) {
            if (!CpuQuota::writeText(path + QLatin1Char('/') + QLatin1String(file), value)) {
                ::rmdir(QFile::encodeName(path).constData());
                return false;
            }
        }
        m_path = path;
        return true;
    }

    QString m_path;
};
