#include "desktop/PrivateRuntimeFolder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateRuntimeFolder {

namespace {

// A folder, not a link, owned by this process's user and closed to group
// and others.
bool isPrivateFolder(const QString &path)
{
    struct stat info = {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

QString folderName()
{
    return QStringLiteral("pylo-%1").arg(::geteuid());
}

// Creates the folder owner-only when it is missing; an existing one is
// taken only as isPrivateFolder allows.
bool makePrivateFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    if (isPrivateFolder(path))
        return true;
    qWarning("PrivateRuntimeFolder::path passes over %s: not a folder of this user closed to others",
             qPrintable(path));
    return false;
}

}

QString path()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (isPrivateFolder(runtime))
        return runtime;
    const QString temporary = QDir::temp().filePath(folderName());
    if (makePrivateFolder(temporary))
        return temporary;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!cache.isEmpty() && QDir().mkpath(cache)) {
        const QString cached = QDir(cache).filePath(folderName());
        if (makePrivateFolder(cached))
            return cached;
    }
    return {};
}

}
