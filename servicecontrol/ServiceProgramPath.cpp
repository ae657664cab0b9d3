/*
 * Decides whether a program path may be registered or started by root. resolve() turns an absolute
 * path into its link-free form through realpath and then runs _check; isStillSafe() instead
 * requires an already registered path to still resolve to itself before the same check. _check
 * inspects the file with lstat and then walks every folder up to "/" through _checkFolder. Every
 * refusal goes through _fail, which stores the text problem() returns; both public methods clear
 * it first, so it only describes the latest call.
 */
#include "servicecontrol/ServiceProgramPath.h"

#include "common/PrintableText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace {
// Either bit lets an account other than the owner change the file or folder, so either one fails
// the check.
constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

// Empty when realpath fails, which is how a missing path or a broken link shows up; callers treat
// empty as "does not exist".
QString resolvedPath(const QString &path)
{
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), resolved))
        return QString();
    return QFile::decodeName(resolved);
}
}

ServiceProgramPath::ServiceProgramPath(bool callerOwnedAllowed, uid_t caller)
    : m_callerOwnedAllowed(callerOwnedAllowed), m_caller(caller)
{
}

// Never admits caller-owned programs: only the subject named in the problems differs from the
// default.
ServiceProgramPath::ServiceProgramPath(const QString &what) : m_callerOwnedAllowed(false), m_caller(0), m_what(what) {}

bool ServiceProgramPath::_fail(const QString &text)
{
    m_problem = text;
    return false;
}

QString ServiceProgramPath::resolve(const QString &path)
{
    m_problem.clear();
    if (!QDir::isAbsolutePath(path)) {
        _fail(QStringLiteral("The %1 must be given by an absolute path").arg(m_what));
        return QString();
    }
    const QString resolved = resolvedPath(path);
    if (resolved.isEmpty()) {
        _fail(QStringLiteral("The %1 %2 does not exist").arg(m_what, PrintableText::escaped(path)));
        return QString();
    }
    return _check(resolved) ? resolved : QString();
}

bool ServiceProgramPath::isStillSafe(const QString &registered)
{
    m_problem.clear();
    // A path that no longer equals its own resolution has been moved or has gained a link on its
    // way, e.g. a folder of it replaced by a link; an empty path is refused outright.
    if (registered.isEmpty() || resolvedPath(registered) != registered)
        return _fail(QStringLiteral("The registered %1 %2 is no longer where it was "
                                    "registered, or a link has been put on its way")
                         .arg(m_what, PrintableText::escaped(registered)));
    return _check(registered);
}

bool ServiceProgramPath::_check(const QString &resolved)
{
    struct stat status;
    // lstat, not stat, so a link standing in the file's place is seen as a link and fails the
    // regular-file test.
    if (::lstat(QFile::encodeName(resolved).constData(), &status) != 0)
        return _fail(QStringLiteral("The %1 %2 does not exist").arg(m_what, PrintableText::escaped(resolved)));
    if (!S_ISREG(status.st_mode))
        return _fail(QStringLiteral("The %1 %2 is not a regular file").arg(m_what, PrintableText::escaped(resolved)));
    const bool callerOwned = m_callerOwnedAllowed && status.st_uid == m_caller;
    if (status.st_uid != 0 && !callerOwned)
        return _fail(QStringLiteral("The %1 %2 must belong to root").arg(m_what, PrintableText::escaped(resolved)));
    if (status.st_mode & kWritableByOthers)
        return _fail(QStringLiteral("The %1 %2 must not be writable by group or others").arg(m_what, PrintableText::escaped(resolved)));
    if (!(status.st_mode & S_IXUSR))
        return _fail(QStringLiteral("The %1 %2 is not executable").arg(m_what, PrintableText::escaped(resolved)));
    // A caller-owned program is accepted without looking at its folders.
    if (callerOwned)
        return true;
    // QFileInfo::path drops the last component, so "/usr/bin/prog" checks "/usr/bin", then "/usr",
    // then "/", where the loop returns true.
    for (QString folder = QFileInfo(resolved).path();; folder = QFileInfo(folder).path()) {
        if (!_checkFolder(folder))
            return false;
        if (folder == QLatin1String("/"))
            return true;
    }
}

bool ServiceProgramPath::_checkFolder(const QString &folder)
{
    struct stat status;
    if (::lstat(QFile::encodeName(folder).constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return _fail(QStringLiteral("The folder %1 of the %2 is not a plain folder").arg(PrintableText::escaped(folder), m_what));
    if (status.st_uid != 0)
        return _fail(QStringLiteral("The folder %1 of the %2 must belong to root").arg(PrintableText::escaped(folder), m_what));
    if (status.st_mode & kWritableByOthers)
        return _fail(QStringLiteral("The folder %1 of the %2 must not be writable by group "
                                    "or others")
                         .arg(PrintableText::escaped(folder), m_what));
    return true;
}
