#include "upgrade/UpgradeHandOver.h"

#include "common/ConfigHandler.h"
#include "common/SystemHelpers.h"
#include "model/Json.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QVariantMap>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file's bytes up to the first zero byte; a null array when it is not
// a regular file of this user or is too long.
QByteArray readOwnRegularFile(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()
        || status.st_size > UpgradeHandOver::kMaxBytes) {
        qDebug() << "UpgradeHandOver::take not a regular file of this user within the size limit";
        return QByteArray();
    }
    QByteArray content(int(UpgradeHandOver::kMaxBytes) + 1, Qt::Uninitialized);
    qint64 total = 0;
    while (total < content.size()) {
        const ssize_t count = ::read(fd, content.data() + total, size_t(content.size() - total));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return QByteArray();
        if (count == 0)
            break;
        total += count;
    }
    // It may have grown since it was looked at.
    if (total > UpgradeHandOver::kMaxBytes)
        return QByteArray();
    content.truncate(int(total));
    const int end = content.indexOf('\0');
    if (end >= 0)
        content.truncate(end);
    return content;
}

QString withoutV(const QString &version)
{
    return version.startsWith(QLatin1Char('v')) ? version.mid(1) : version;
}

}

QString UpgradeHandOver::filePath()
{
    const QString folder = ConfigHandler::publicAppFolderPath();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QLatin1String(kFileName));
}

bool UpgradeHandOver::write(const QString &json)
{
    const QString path = filePath();
    if (json.isEmpty() || path.isEmpty())
        return false;
    const QByteArray text = json.toUtf8();
    QSaveFile file(path);
    const bool written = file.open(QIODevice::WriteOnly)
                         && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                         && file.write(text) == text.size() && file.commit();
    if (!written)
        qDebug() << "UpgradeHandOver::write failed" << path << file.errorString();
    return written;
}

bool UpgradeHandOver::removeLeftOver()
{
    const QString path = filePath();
    return !path.isEmpty() && QFile::exists(path) && QFile::remove(path);
}

QString UpgradeHandOver::take(const QString &folder)
{
    if (folder.isEmpty())
        return QString();
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(QLatin1String(kFileName)));
    // Non-blocking, so that a pipe under the name cannot hold the start.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        return QString();
    QByteArray content;
    if (fd >= 0) {
        content = readOwnRegularFile(fd);
        ::close(fd);
    } else {
        qDebug() << "UpgradeHandOver::take cannot open the hand-over file, errno" << errno;
    }
    // Taken once: read or not, it does not offer the same upgrade again.
    // unlink() removes a link itself, never what it points to.
    if (::unlink(path.constData()) != 0 && errno != ENOENT)
        qDebug() << "UpgradeHandOver::take cannot delete the hand-over file, errno" << errno;
    return QString::fromLatin1(content);
}

QString UpgradeHandOver::offeredVersion(const QString &text)
{
    bool ok = false;
    const QVariant parsed = jsonParse(text, ok);
    if (!ok)
        return QString();
    const QVariant version = parsed.toMap().value(QStringLiteral("Version"));
    return version.typeId() == QMetaType::QString ? version.toString() : QString();
}

bool UpgradeHandOver::isNewer(const QString &offered, const QString &current)
{
    const QString offeredNumbers = withoutV(offered);
    const QString currentNumbers = withoutV(current);
    if (offeredNumbers.isEmpty() || currentNumbers.isEmpty())
        return false;
    // compareVersion(a, b): b is the same as a or newer.
    return !compareVersion(offeredNumbers, currentNumbers);
}
