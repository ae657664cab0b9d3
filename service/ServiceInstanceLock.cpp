#include "service/ServiceInstanceLock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A pid and its line end, and then some.
constexpr int kPidTextSize = 32;

struct flock wholeFile(short type)
{
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}

// The pid file, opened to be looked at: never through a link, and only when
// it is a regular file (opening a FIFO put in its place does not wait).
int openToExamine(const QString &pidFile, uid_t *owner = nullptr)
{
    const int fd = ::open(QFile::encodeName(pidFile).constData(),
                          O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat status;
    if (fd >= 0 && (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        ::close(fd);
        return -1;
    }
    if (fd >= 0 && owner)
        *owner = status.st_uid;
    return fd;
}

pid_t lockHolder(int fd)
{
    struct flock lock = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_GETLK, &lock) != 0 || lock.l_type == F_UNLCK)
        return 0;
    // A holder in a PID namespace we cannot see is named as pid 0: held all
    // the same, by nothing we can tell.
    return lock.l_pid > 0 ? lock.l_pid : -1;
}
}

ServiceInstanceLock::~ServiceInstanceLock() { release(); }

bool ServiceInstanceLock::acquire(const QString &pidFile)
{
    release();
    const QByteArray path = QFile::encodeName(pidFile);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error = QStringLiteral("Cannot open the pid file %1: %2")
                      .arg(pidFile, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    struct flock lock = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
        ::close(fd);
        m_error = QStringLiteral("Another instance holds the pid file %1").arg(pidFile);
        return false;
    }
    if (::ftruncate(fd, 0) != 0) {
        ::close(fd);
        m_error = QStringLiteral("Cannot write the pid file %1").arg(pidFile);
        return false;
    }
    m_fd = fd;
    m_error.clear();
    return true;
}

bool ServiceInstanceLock::markReady()
{
    if (m_fd < 0)
        return false;
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(m_fd, 0) != 0 || ::pwrite(m_fd, pid.constData(), size_t(pid.size()), 0) != pid.size()) {
        m_error = QStringLiteral("Cannot write the pid file");
        return false;
    }
    return true;
}

void ServiceInstanceLock::release()
{
    if (m_fd < 0)
        return;
    // Closing drops the lock. The pid stays: a process that let go of its
    // lock is ending, and counts as running until it has (its pid and start
    // time are published); nobody takes a pid from the file alone.
    ::close(m_fd);
    m_fd = -1;
}

pid_t ServiceInstanceLock::readyHolder(const QString &pidFile)
{
    const int fd = openToExamine(pidFile);
    if (fd < 0)
        return 0;
    const pid_t pid = lockHolder(fd);
    char text[kPidTextSize];
    const ssize_t size = pid > 0 ? ::pread(fd, text, sizeof text, 0) : -1;
    ::close(fd);
    return size > 0 && QByteArray(text, size).trimmed() == QByteArray::number(qint64(pid)) ? pid
                                                                                           : 0;
}

pid_t ServiceInstanceLock::holder(const QString &pidFile, uid_t *owner)
{
    const int fd = openToExamine(pidFile, owner);
    if (fd < 0)
        return 0;
    const pid_t pid = lockHolder(fd);
    ::close(fd);
    return pid;
}
