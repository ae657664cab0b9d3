#pragma once

#include "servicecontrol/ServiceControlExitCode.h"
#include "servicecontrol/ServiceStartNotice.h"

#include <QFile>
#include <QSaveFile>
#include <QString>

// Stands in for pylo-servicectl where a start of the service is under way,
// and runs the test build of it for everything else. While the file
// `underWay` exists (it holds the start's seconds), "-q" answers as for a
// stopped service, with the notice of a start under way. While `refused`
// exists, "-s" finds a start under way (from then on seen by "-q" as well):
// it writes the notice and refuses as the tool does, starting nothing.
// While `underWay` exists, "-t" ends that start (as the control program
// does, through the start's process) and stops nothing else.
namespace StartUnderWayStandIn {

inline bool write(const QString &path, const QString &servicectl, const QString &underWay, const QString &refused)
{
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray notice = ServiceStartNotice::text(0).toLatin1().replace("0 s.", "$(cat \"$1\") s.");
    const QByteArray underWayFile = "'" + QFile::encodeName(underWay) + "'";
    const QByteArray refusedFile = "'" + QFile::encodeName(refused) + "'";
    script.write("#!/bin/sh\n"
                 "notice() { echo \"" + notice + "\"; }\n"
                 "if [ \"$2\" = -q ] && [ -e " + underWayFile + " ]; then\n"
                 "  echo Starting; notice " + underWayFile + "; exit 1\n"
                 "fi\n"
                 "if [ \"$2\" = -s ] && [ -e " + refusedFile + " ]; then\n"
                 "  cp " + refusedFile + " " + underWayFile + "; notice " + refusedFile + "\n"
                 "  echo 'A start of the service is under way already; no second one was started' >&2\n"
                 "  exit " + QByteArray::number(ServiceControlExitCode::startUnderWay) + "\n"
                 "fi\n"
                 "if [ \"$2\" = -t ] && [ -e " + underWayFile + " ]; then\n"
                 "  rm -f " + underWayFile + " " + refusedFile + "; exit 0\n"
                 "fi\n"
                 "exec '" + QFile::encodeName(servicectl) + "' \"$@\"\n");
    script.close();
    return script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                 | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

// Writes `seconds` into the file of a start under way (or of a refusal),
// whole at once: a query never reads half of it.
inline bool mark(const QString &file, qint64 seconds)
{
    QSaveFile marker(file);
    return marker.open(QIODevice::WriteOnly) && marker.write(QByteArray::number(seconds)) > 0 && marker.commit();
}

}
