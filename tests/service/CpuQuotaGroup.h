#pragma once

#include "tests/service/ServiceTestSupport.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QString>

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

// A cgroup whose processes together get `percent` of one CPU at most: a
// cgroup v2 one (cpu.max) where a v2 hierarchy offers the cpu controller,
// else one of the v1 cpu controller (its CFS quota). Processes that write
// "0" into procsPath() move into it. Removed with this object, once they
// have ended.
class CpuQuotaGroup
{
public:
    explicit CpuQuotaGroup(int percent)
    {
        const QByteArray quota = QByteArray::number(percent * 1000);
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
                if (_make(mountPoint + QLatin1Char('/') + name, {{"cpu.max", quota + " 100000"}}))
                    return;
            } else if (type == "cgroup" && fields.at(separator + 3).split(',').contains("cpu")) {
                if (_make(mountPoint + QLatin1Char('/') + name,
                          {{"cpu.cfs_period_us", "100000"}, {"cpu.cfs_quota_us", quota}}))
                    return;
            }
        }
    }

    ~CpuQuotaGroup()
    {
        if (!m_path.isEmpty())
            ::rmdir(QFile::encodeName(m_path).constData());
    }

    CpuQuotaGroup(const CpuQuotaGroup &) = delete;
    CpuQuotaGroup &operator=(const CpuQuotaGroup &) = delete;

    bool isValid() const { return !m_path.isEmpty(); }
    QByteArray procsPath() const
    {
        return QFile::encodeName(m_path + QStringLiteral("/cgroup.procs"));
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
