/*
 * Holds an exclusive flock on a file for as long as the object keeps its descriptor; the
 * destructor closing it releases the lock. _open makes the folder if needed and refuses folder or
 * file unless the effective user owns it and neither group nor others may write it; acquire then
 * retries a non-blocking lock every 50 ms until waitMs has passed. Every failure goes through
 * _fail, which closes the descriptor and keeps the text in m_error.
 */
#include "service/ServiceRunLock.h"

#include "servicecontrol/ServiceControlFailure.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int pollMs = 50;

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Ours, and nobody else may change it.
bool isOurs(const struct stat &status)
{
    return status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
}

ServiceRunLock::~ServiceRunLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString ServiceRunLock::defaultFolder(const ServiceDefinition &definition)
{
    // An identifier "x" gives "/var/lib/x".
    return QStringLiteral("/var/lib/") + definition.identifier();
}

bool ServiceRunLock::acquireFor(const ServiceDefinition &definition, const QString &folder,
                                int waitMs, const std::function<void()> &whenWaiting)
{
    return acquire(folder, definition.identifier() + QStringLiteral(".lock"), waitMs, whenWaiting);
}

bool ServiceRunLock::acquire(const QString &folder, const QString &name, int waitMs,
                             const std::function<void()> &whenWaiting)
{
    if (!_open(folder, name))
        return false;
    const QDeadlineTimer deadline(waitMs);
    bool waiting = false;
    // Non-blocking, so the wait can be bounded; EINTR is retried like a held lock.
    while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return _fail(QStringLiteral("Cannot lock %1/%2: %3").arg(folder, name, systemError()));
        // Called at most once, on the first refusal, before any sleep.
        if (!waiting && whenWaiting)
            whenWaiting();
        waiting = true;
        // Checked only after a refused try: waitMs 0 makes exactly one attempt, a negative waitMs
        // never expires, and the text gets whole seconds (1500 ms reads as 1).
        if (deadline.hasExpired())
            return _fail(ServiceControlFailure::runLockHeldText(waitMs / 1000, folder + QLatin1Char('/') + name));
        QThread::msleep(pollMs);
    }
    return true;
}

bool ServiceRunLock::_open(const QString &folder, const QString &name)
{
    const QByteArray folderPath = QFile::encodeName(folder);
    // An existing folder keeps its mode and is judged by the ownership check below.
    if (::mkdir(folderPath.constData(), 0700) != 0 && errno != EEXIST)
        return _fail(QStringLiteral("Cannot make the folder %1: %2").arg(folder, systemError()));
    // O_NOFOLLOW refuses a symbolic link, and fstat checks the descriptor opened, so the folder
    // checked is the one the file is made in.
    const int folderFd =
        ::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status;
    if (folderFd < 0 || ::fstat(folderFd, &status) != 0 || !isOurs(status)) {
        if (folderFd >= 0)
            ::close(folderFd);
        return _fail(
            QStringLiteral("%1 must be a folder of this account that nobody else can change; "
                           "mend it, then try again")
                .arg(folder));
    }
    // Relative to the checked folder; O_NONBLOCK keeps a FIFO at that name from blocking the open,
    // and S_ISREG below then refuses it.
    m_fd = ::openat(folderFd, QFile::encodeName(name).constData(),
                    O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    ::close(folderFd);
    if (m_fd < 0 || ::fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode) || !isOurs(status))
        return _fail(
            QStringLiteral("%1/%2 must be a file of this account that nobody else can change; "
                           "remove it, then try again")
                .arg(folder, name));
    return true;
}

bool ServiceRunLock::_fail(const QString &text)
{
    // m_fd may be open when the lock itself fails; closing it here leaves no descriptor behind.
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_error = text;
    return false;
}
