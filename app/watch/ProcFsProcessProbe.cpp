#include "app/watch/ProcFsProcessProbe.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <optional>
#include <unistd.h>

namespace {
// What the kernel appends to the link of a program file that was replaced
// or removed while the process runs (an upgraded controller still counts).
const QString kDeletedSuffix = QStringLiteral(" (deleted)");

QString baseName(const QString &path)
{
    return QFileInfo(path).fileName();
}

QString exeLinkTarget(const QString &processFolder)
{
    char target[PATH_MAX];
    const QByteArray link = QFile::encodeName(processFolder + QStringLiteral("/exe"));
    const ssize_t length = ::readlink(link.constData(), target, sizeof(target) - 1);
    if (length <= 0)
        return QString();
    QString path = QFile::decodeName(QByteArray(target, int(length)));
    if (path.endsWith(kDeletedSuffix))
        path.chop(kDeletedSuffix.size());
    return path;
}

QString firstCommandWord(const QString &processFolder)
{
    QFile file(processFolder + QStringLiteral("/cmdline"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray line = file.read(PATH_MAX);
    const qsizetype end = line.indexOf('\0');
    return QFile::decodeName(end < 0 ? line : line.left(end));
}

// The real user id from a status file's "Uid:" line (real, effective,
// saved, file system); nullopt when there is none to read.
std::optional<uid_t> realUserId(const QString &processFolder)
{
    QFile file(processFolder + QStringLiteral("/status"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    static const QByteArray kUidTag("Uid:");
    for (QByteArray line = file.readLine(); !line.isEmpty(); line = file.readLine()) {
        if (!line.startsWith(kUidTag))
            continue;
        const QList<QByteArray> ids = line.mid(kUidTag.size()).simplified().split(' ');
        bool isNumber = false;
        const qulonglong id = ids.first().toULongLong(&isNumber);
        if (!isNumber || id != qulonglong(uid_t(id)))
            return std::nullopt;
        return uid_t(id);
    }
    return std::nullopt;
}
} // namespace

ProcFsProcessProbe::ProcFsProcessProbe(const QString &procFolder, uid_t user)
    : m_procFolder(procFolder), m_user(user)
{}

QString ProcFsProcessProbe::programNameOf(const QString &processFolder)
{
    const QString exe = exeLinkTarget(processFolder);
    return baseName(exe.isEmpty() ? firstCommandWord(processFolder) : exe);
}

ProcessProbe::Answer ProcFsProcessProbe::probe(const QString &programName, int timeoutMs)
{
    if (programName.isEmpty())
        return NoAnswer;
    QElapsedTimer clock;
    clock.start();
    const QDir proc(m_procFolder);
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Every system lists at least this process: an empty list means /proc
    // could not be read, which says nothing about the program.
    if (entries.isEmpty())
        return NoAnswer;
    for (const QString &entry : entries) {
        if (clock.hasExpired(timeoutMs))
            return NoAnswer;
        bool isPid = false;
        entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        // The name first: the status file is read only for the few that match.
        const QString folder = proc.filePath(entry);
        if (programNameOf(folder) == programName && realUserId(folder) == m_user)
            return Running;
    }
    return NotRunning;
}
