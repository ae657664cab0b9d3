#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

// The command lines the pkexec stand-in wrote to its log ($PYLO_PKEXEC_LOG),
// one per elevation; none when there is no log.
namespace ElevationLog {

inline QStringList lines(const QString &log)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}
