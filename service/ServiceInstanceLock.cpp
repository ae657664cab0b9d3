#include "service/ServiceInstanceLock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
struct flock wholeFile(short type)
{
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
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
    // Empty the file so that nobody reads our pid once we are gone; closing
    // drops the lock.
    if (::ftruncate(m_fd, 0) != 0)
        m_error = QStringLiteral("Cannot empty the pid file");
    ::close(m_fd);
    m_fd = -1;
}

pid_t ServiceInstanceLock::readyHolder(const QString &pidFile)
{
    const pid_t pid = holder(pidFile);
    if (pid == 0)
        return 0;
    QFile file(pidFile);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed() == QByteArray::number(qint64(pid)) ? pid : 0;
}

pid_t ServiceInstanceLock::holder(const QString &pidFile)
{
    const QByteArray path = QFile::encodeName(pidFile);
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return 0;
    struct flock lock = wholeFile(F_WRLCK);
    const int result = ::fcntl(fd, F_GETLK, &lock);
    ::close(fd);
    if (result != 0 || lock.l_type == F_UNLCK)
        return 0;
    return lock.l_pid;
}
