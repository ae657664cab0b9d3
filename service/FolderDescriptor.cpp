#include "service/FolderDescriptor.h"

#include "common/PrintableText.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_NONBLOCK: opening a FIFO put in a file's place must not wait for a writer.
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr qint64 kChunk = 64 * 1024;

// One name, never a path: no slash and no step up or in place.
bool isPlainName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
           && name != QLatin1String("..");
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

// True when the entry held as `entry` (name `name` in `folder`, status
// `status`) may become the account's: anything but a file that has another
// name, which may lie outside the tree, where root gave nothing (a hard
// link that the account made to /etc/shadow). Asked again of the name once
// the entry is held, so that unlinking the name in between cannot hide the
// other one: a name outside that stayed would count at that point.
bool mayGive(int folder, const char *name, const struct stat &status, uid_t uid)
{
    if (status.st_uid == uid || S_ISDIR(status.st_mode))
        return true;
    struct stat again;
    return status.st_nlink == 1 && ::fstatat(folder, name, &again, AT_SYMLINK_NOFOLLOW) == 0
           && again.st_dev == status.st_dev && again.st_ino == status.st_ino && again.st_nlink == 1;
}

// Gives a tree to an account, entry by entry from descriptors, going down
// one folder at a time and back up through "..", which must lead to the
// folder it came from. It holds one folder open at a time, one path, and for
// every folder on the way down the names of the folders still to go into:
// its memory and descriptors do not grow with the depth beyond that.
class TreeGift
{
public:
    TreeGift(uid_t uid, gid_t gid) : m_uid(uid), m_gid(gid) {}
    ~TreeGift()
    {
        if (m_folder >= 0)
            ::close(m_folder);
    }
    TreeGift(const TreeGift &) = delete;
    TreeGift &operator=(const TreeGift &) = delete;

    // Gives the open folder `top` (at `path`) and everything below it; false
    // when something could not be given or the tree moved meanwhile.
    bool give(int top, const QString &path)
    {
        m_folder = ::openat(top, ".", kFolderFlags);
        m_path = QFile::encodeName(path);
        if (m_folder < 0)
            return false;
        bool given = _enter();
        while (!m_levels.empty()) {
            Level &level = m_levels.back();
            if (level.folders.isEmpty())
                given = _leave() && given;
            else
                given = _giveEntry(level.folders.takeLast()) && given;
        }
        _sayLeftAlone();
        return given && m_levels.empty() && m_complete;
    }

private:
    static constexpr int kNamedLeftAlone = 3;

    struct Level
    {
        dev_t device;
        ino_t inode;
        int pathLength;
        // Its folders not gone into yet.
        QList<QByteArray> folders;
    };

    // Gives the folder just entered (m_folder) and its entries but its
    // folders, which it notes to go into.
    bool _enter()
    {
        struct stat status;
        if (::fstat(m_folder, &status) != 0) {
            // Without its identity the way back up cannot be checked.
            m_complete = false;
            m_levels.clear();
            return false;
        }
        m_levels.push_back({status.st_dev, status.st_ino, int(m_path.size()), {}});
        bool given = ::fchown(m_folder, m_uid, m_gid) == 0;
        const int listing = ::openat(m_folder, ".", kFolderFlags);
        DIR *entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
        if (!entries) {
            if (listing >= 0)
                ::close(listing);
            return false;
        }
        while (const dirent *entry = ::readdir(entries)) {
            const char *name = entry->d_name;
            if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
                given = _giveEntry(QByteArray(name), true) && given;
        }
        ::closedir(entries);
        return given;
    }

    // Gives the entry `name` of the current folder, held by a descriptor of
    // its own (a link itself, never followed). A folder is noted to go into
    // later while listing, and gone into otherwise.
    bool _giveEntry(const QByteArray &name, bool listing = false)
    {
        const int entry = ::openat(m_folder, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (entry < 0)
            return errno == ENOENT;
        struct stat status;
        bool given = ::fstat(entry, &status) == 0;
        if (given && S_ISDIR(status.st_mode) && listing) {
            m_levels.back().folders.append(name);
        } else if (given && S_ISDIR(status.st_mode)) {
            const int below = ::openat(entry, ".", kFolderFlags);
            given = below >= 0;
            if (given) {
                ::close(m_folder);
                m_folder = below;
                m_path += '/' + name;
                given = _enter();
            }
        } else if (given && !mayGive(m_folder, name.constData(), status, m_uid)) {
            _leaveAlone(name);
        } else if (given) {
            given = ::fchownat(entry, "", m_uid, m_gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0;
        }
        ::close(entry);
        return given;
    }

    // Back up to the folder above, which must be the one the walk came down
    // from: a folder moved out of the tree meanwhile ends the walk there.
    bool _leave()
    {
        m_levels.pop_back();
        if (m_levels.empty())
            return true;
        const Level &above = m_levels.back();
        const int up = ::openat(m_folder, "..", kFolderFlags);
        struct stat status;
        const bool same = up >= 0 && ::fstat(up, &status) == 0 && status.st_dev == above.device
                          && status.st_ino == above.inode;
        if (!same) {
            if (up >= 0)
                ::close(up);
            m_complete = false;
            m_levels.clear();
            return false;
        }
        ::close(m_folder);
        m_folder = up;
        m_path.truncate(above.pathLength);
        return true;
    }

    void _leaveAlone(const QByteArray &name)
    {
        if (m_leftAlone++ < kNamedLeftAlone)
            m_namedLeftAlone << PrintableText::escaped(QFile::decodeName(m_path + '/' + name));
    }

    // One line for all the files left as they were, however many.
    void _sayLeftAlone() const
    {
        if (m_leftAlone == 1) {
            qWarning().noquote() << QStringLiteral(
                                        "%1 is not given to the service's account: it has other "
                                        "names (hard links) as well; put a copy there if the "
                                        "service needs it")
                                        .arg(m_namedLeftAlone.first());
        } else if (m_leftAlone > 1) {
            qWarning().noquote()
                << QStringLiteral("%1 files are not given to the service's account: they have "
                                  "other names (hard links) as well; put copies there if the "
                                  "service needs them. The first of them: %2")
                       .arg(m_leftAlone)
                       .arg(m_namedLeftAlone.join(QStringLiteral(", ")));
        }
    }

    uid_t m_uid;
    gid_t m_gid;
    int m_folder = -1;
    QByteArray m_path;
    std::vector<Level> m_levels;
    bool m_complete = true;
    int m_leftAlone = 0;
    QStringList m_namedLeftAlone;
};
}

OpenFile::~OpenFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

OpenFile::OpenFile(OpenFile &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)), m_maxSize(other.m_maxSize)
{
}

OpenFile &OpenFile::operator=(OpenFile &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
        m_maxSize = other.m_maxSize;
    }
    return *this;
}

QByteArray OpenFile::stamp() const
{
    struct stat status;
    if (m_fd < 0 || ::fstat(m_fd, &status) != 0)
        return QByteArray();
    return QByteArray::number(qulonglong(status.st_dev)) + ':' + QByteArray::number(qulonglong(status.st_ino))
           + ':' + QByteArray::number(qlonglong(status.st_size)) + ':'
           + QByteArray::number(qlonglong(status.st_mtim.tv_sec)) + '.'
           + QByteArray::number(qlonglong(status.st_mtim.tv_nsec));
}

QByteArray OpenFile::digest(qint64 size) const
{
    QCryptographicHash digest(QCryptographicHash::Sha256);
    char buffer[kChunk];
    for (qint64 offset = 0; offset < size;) {
        const ssize_t got =
            ::pread(m_fd, buffer, size_t(std::min(size - offset, kChunk)), off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return QByteArray();
        digest.addData(QByteArrayView(buffer, got));
        offset += got;
    }
    return digest.result();
}

qint64 OpenFile::size() const
{
    struct stat status;
    return m_fd >= 0 && ::fstat(m_fd, &status) == 0 ? qint64(status.st_size) : -1;
}

FolderDescriptor::~FolderDescriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

FolderDescriptor::FolderDescriptor(FolderDescriptor &&other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)),
      m_error(std::move(other.m_error)), m_givesNewEntries(other.m_givesNewEntries),
      m_newUid(other.m_newUid), m_newGid(other.m_newGid)
{
}

FolderDescriptor &FolderDescriptor::operator=(FolderDescriptor &&other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
        m_error = std::move(other.m_error);
        m_givesNewEntries = other.m_givesNewEntries;
        m_newUid = other.m_newUid;
        m_newGid = other.m_newGid;
    }
    return *this;
}

void FolderDescriptor::setNewEntryOwner(uid_t uid, gid_t gid)
{
    m_givesNewEntries = true;
    m_newUid = uid;
    m_newGid = gid;
}

// Gives the new file or folder `fd` to the new-entry owner, when one is set.
bool FolderDescriptor::_giveNewEntry(int fd)
{
    return !m_givesNewEntries || ::fchown(fd, m_newUid, m_newGid) == 0;
}

QString FolderDescriptor::_pathOf(const QString &name) const
{
    return m_path + QLatin1Char('/') + name;
}

bool FolderDescriptor::_fail(const QString &text)
{
    m_error = text;
    return false;
}

bool FolderDescriptor::_failErrno(const QString &what, int error)
{
    switch (error) {
    case ELOOP:
        return _fail(QStringLiteral("%1 is a symbolic link").arg(what));
    case ENOTDIR:
        return _fail(QStringLiteral("%1 is not a folder").arg(what));
    case ENOENT:
        return _fail(QStringLiteral("%1 does not exist").arg(what));
    default:
        return _fail(QStringLiteral("%1: %2").arg(what, errnoText(error)));
    }
}

bool FolderDescriptor::open(const QString &path, qint64 owner)
{
    *this = FolderDescriptor();
    m_path = path;
    return _take(::open(QFile::encodeName(path).constData(), kFolderFlags), owner);
}

bool FolderDescriptor::openBelow(const FolderDescriptor &parent, const QString &name, qint64 owner, bool create)
{
    *this = FolderDescriptor();
    m_path = parent._pathOf(name);
    if (!parent.isOpen() || !isPlainName(name))
        return _fail(QStringLiteral("%1 is not a folder name").arg(m_path));
    m_givesNewEntries = parent.m_givesNewEntries;
    m_newUid = parent.m_newUid;
    m_newGid = parent.m_newGid;
    int fd = ::openat(parent.m_fd, QFile::encodeName(name).constData(), kFolderFlags);
    if (fd < 0 && errno == ENOENT && create) {
        fd = _newFolderIn(parent.m_fd, QFile::encodeName(name));
        if (fd < 0)
            return false;
    }
    return _take(fd, owner);
}

// Makes this folder, `name` in the open folder `parent`: owner-only under
// a fresh name, given to the new-entry owner, then renamed into place,
// never over anything (the folder found there when one appeared
// meanwhile). Its descriptor, or -1 with the error set.
int FolderDescriptor::_newFolderIn(int parent, const QByteArray &name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray fresh =
            '.' + name + '.' + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        if (::mkdirat(parent, fresh.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            _failErrno(m_path, errno);
            return -1;
        }
        const int fd = ::openat(parent, fresh.constData(), kFolderFlags);
        const bool placed =
            fd >= 0 && ::fchmod(fd, 0700) == 0 && _giveNewEntry(fd)
            && ::renameat2(parent, fresh.constData(), parent, name.constData(), RENAME_NOREPLACE)
                   == 0;
        const int error = errno;
        if (placed)
            return fd;
        if (fd >= 0)
            ::close(fd);
        ::unlinkat(parent, fresh.constData(), AT_REMOVEDIR);
        if (error == EEXIST) {
            // Whatever appeared there is taken only as a folder, never
            // through a link, and said when it is not one.
            const int existing = ::openat(parent, name.constData(), kFolderFlags);
            if (existing < 0)
                _failErrno(m_path, errno);
            return existing;
        }
        _failErrno(m_path, error);
        return -1;
    }
    _fail(QStringLiteral("No new folder can be made for %1").arg(m_path));
    return -1;
}

// Holds the folder just opened as `fd` (failed when negative) when it
// belongs to `owner` (any when negative).
bool FolderDescriptor::_take(int fd, qint64 owner)
{
    if (fd < 0)
        return _failErrno(m_path, errno);
    struct stat status;
    if (::fstat(fd, &status) != 0 || (owner >= 0 && status.st_uid != uid_t(owner))) {
        ::close(fd);
        return _fail(QStringLiteral("%1 does not belong to the calling user").arg(m_path));
    }
    m_fd = fd;
    return true;
}

bool FolderDescriptor::_statusOf(const QString &name, struct stat &status) const
{
    return isOpen() && isPlainName(name)
           && ::fstatat(m_fd, QFile::encodeName(name).constData(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

bool FolderDescriptor::contains(const QString &name) const
{
    struct stat status;
    return _statusOf(name, status);
}

bool FolderDescriptor::holdsRegularFile(const QString &name) const
{
    struct stat status;
    return _statusOf(name, status) && S_ISREG(status.st_mode);
}

OpenFile FolderDescriptor::openFile(const QString &name, const FileRule &rule, bool *missing)
{
    if (missing)
        *missing = false;
    const QString path = _pathOf(name);
    if (!isOpen() || !isPlainName(name)) {
        _fail(QStringLiteral("%1 is not a file name").arg(path));
        return OpenFile();
    }
    OpenFile file(::openat(m_fd, QFile::encodeName(name).constData(), kReadFlags), path, rule.maxSize);
    if (!file.isOpen()) {
        if (missing)
            *missing = errno == ENOENT;
        _failErrno(path, errno);
        return OpenFile();
    }
    struct stat status;
    QString problem;
    if (::fstat(file.fd(), &status) != 0)
        problem = QStringLiteral("%1 cannot be examined").arg(path);
    else if (!S_ISREG(status.st_mode))
        problem = QStringLiteral("%1 is not a regular file").arg(path);
    else if (rule.owner >= 0 && status.st_uid != uid_t(rule.owner))
        problem = QStringLiteral("%1 does not belong to the calling user").arg(path);
    else if (status.st_size > rule.maxSize)
        problem = QStringLiteral("%1 is larger than %2 bytes: it holds %3")
                      .arg(path, QString::number(rule.maxSize), QString::number(qint64(status.st_size)));
    if (!problem.isEmpty()) {
        _fail(problem);
        return OpenFile();
    }
    return file;
}

bool FolderDescriptor::read(const OpenFile &file, QByteArray &content)
{
    content.clear();
    const bool whole = _readChunks(file, [&content](const char *data, qint64 size) {
        content.append(data, qsizetype(size));
        return true;
    });
    if (!whole)
        content.clear();
    return whole;
}

bool FolderDescriptor::copyToNewFile(const OpenFile &file, qint64 size, const QString &target,
                                     mode_t mode, QByteArray &newFile, QByteArray &digest)
{
    if (size < 0 || size > file.maxSize())
        return _fail(
            QStringLiteral("%1 is larger than %2 bytes").arg(file.path()).arg(file.maxSize()));
    const int out = _newFileBeside(target, mode, newFile);
    if (out < 0)
        return false;
    QCryptographicHash copied(QCryptographicHash::Sha256);
    if (!_copyPrefix(file, size, out, target, copied)) {
        ::close(out);
        discardNewFile(newFile);
        return false;
    }
    digest = copied.result();
    return _closeNewFile(out, newFile, target);
}

// Writes the first `size` bytes of `file` to `out`, asking the file for
// no more than are still due, then makes sure nothing follows them.
bool FolderDescriptor::_copyPrefix(const OpenFile &file, qint64 size, int out,
                                   const QString &target, QCryptographicHash &digest)
{
    char buffer[kChunk];
    for (qint64 due = size; due > 0;) {
        const ssize_t got = ::read(file.fd(), buffer, size_t(std::min(due, kChunk)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return _failErrno(file.path(), errno);
        if (got == 0)
            return _fail(QStringLiteral("%1 became shorter while it was copied").arg(file.path()));
        if (!writeAll(out, buffer, got))
            return _failErrno(_pathOf(target), errno);
        digest.addData(QByteArrayView(buffer, got));
        due -= got;
    }
    ssize_t beyond = 0;
    do
        beyond = ::read(file.fd(), buffer, 1);
    while (beyond < 0 && errno == EINTR);
    if (beyond < 0)
        return _failErrno(file.path(), errno);
    if (beyond > 0)
        return _fail(QStringLiteral("%1 grew while it was copied").arg(file.path()));
    return true;
}

// Reads `file` to its end, chunk by chunk into `take` (which fails with the
// error set), never more than the file's most.
bool FolderDescriptor::_readChunks(const OpenFile &file, const std::function<bool(const char *, qint64)> &take)
{
    char buffer[kChunk];
    qint64 total = 0;
    for (;;) {
        const ssize_t got = ::read(file.fd(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return _failErrno(file.path(), errno);
        if (got == 0)
            return true;
        total += got;
        if (total > file.maxSize())
            return _fail(QStringLiteral("%1 is larger than %2 bytes").arg(file.path()).arg(file.maxSize()));
        if (!take(buffer, got))
            return false;
    }
}

int FolderDescriptor::_newFileBeside(const QString &name, mode_t mode, QByteArray &newFile)
{
    if (!isOpen() || !isPlainName(name)) {
        _fail(QStringLiteral("%1 is not a file name").arg(_pathOf(name)));
        return -1;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        newFile = QFile::encodeName(QLatin1Char('.') + name) + '.'
                  + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        const int fd = ::openat(m_fd, newFile.constData(), kNewFileFlags, mode);
        if (fd >= 0) {
            // The mode as given, whatever the umask took away.
            if (::fchmod(fd, mode) == 0 && _giveNewEntry(fd))
                return fd;
            _failErrno(_pathOf(name), errno);
            ::close(fd);
            discardNewFile(newFile);
            return -1;
        }
        if (errno != EEXIST) {
            _failErrno(_pathOf(name), errno);
            return -1;
        }
    }
    _fail(QStringLiteral("No new file can be made beside %1").arg(_pathOf(name)));
    return -1;
}

bool FolderDescriptor::_closeNewFile(int fd, const QByteArray &newFile, const QString &name)
{
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    if (::close(fd) == 0 && synced)
        return true;
    discardNewFile(newFile);
    return _failErrno(_pathOf(name), synced ? errno : error);
}

bool FolderDescriptor::renameNewFile(const QByteArray &newFile, const QString &target)
{
    const QByteArray encoded = QFile::encodeName(target);
    if (!isPlainName(target) || ::renameat(m_fd, newFile.constData(), m_fd, encoded.constData()) != 0) {
        const int error = errno;
        discardNewFile(newFile);
        return _failErrno(_pathOf(target), error);
    }
    return true;
}

void FolderDescriptor::discardNewFile(const QByteArray &newFile)
{
    ::unlinkat(m_fd, newFile.constData(), 0);
}

bool FolderDescriptor::replaceFile(const QString &name, const QByteArray &content, mode_t mode)
{
    QByteArray newFile;
    const int fd = _newFileBeside(name, mode, newFile);
    if (fd < 0)
        return false;
    if (!writeAll(fd, content.constData(), content.size())) {
        const int error = errno;
        ::close(fd);
        discardNewFile(newFile);
        return _failErrno(_pathOf(name), error);
    }
    return _closeNewFile(fd, newFile, name) && renameNewFile(newFile, name);
}

bool FolderDescriptor::removeFile(const QString &name)
{
    if (!isOpen() || !isPlainName(name))
        return _fail(QStringLiteral("%1 is not a file name").arg(_pathOf(name)));
    if (::unlinkat(m_fd, QFile::encodeName(name).constData(), 0) != 0 && errno != ENOENT)
        return _failErrno(_pathOf(name), errno);
    return true;
}

bool FolderDescriptor::giveTreeTo(uid_t uid, gid_t gid)
{
    if (!isOpen())
        return _fail(QStringLiteral("%1 is not open").arg(m_path));
    if (!TreeGift(uid, gid).give(m_fd, m_path))
        return _fail(QStringLiteral("%1 cannot be given to the service's account").arg(m_path));
    return true;
}

bool FolderDescriptor::giveTo(uid_t uid, gid_t gid, mode_t mode)
{
    if (!isOpen())
        return _fail(QStringLiteral("%1 is not open").arg(m_path));
    if (::fchown(m_fd, uid, gid) != 0 || ::fchmod(m_fd, mode) != 0)
        return _failErrno(m_path, errno);
    return true;
}

bool FolderDescriptor::letOthersPass()
{
    struct stat status;
    if (!isOpen() || ::fstat(m_fd, &status) != 0)
        return _fail(QStringLiteral("%1 cannot be examined").arg(m_path));
    const mode_t pass = S_IXGRP | S_IXOTH;
    if ((status.st_mode & pass) == pass || ::fchmod(m_fd, (status.st_mode & 07777) | pass) == 0)
        return true;
    return _failErrno(m_path, errno);
}

bool FolderDescriptor::freeSpace(qint64 &bytes)
{
    struct statvfs status;
    if (!isOpen() || ::fstatvfs(m_fd, &status) != 0)
        return _fail(QStringLiteral("The free space of %1 cannot be found").arg(m_path));
    bytes = qint64(status.f_bavail) * qint64(status.f_frsize);
    return true;
}
