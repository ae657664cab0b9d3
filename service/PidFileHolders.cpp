#include "service/PidFileHolders.h"

#include "common/PrintableText.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {
// The most of a command line that is shown.
constexpr qsizetype kCommandChars = 200;
constexpr qsizetype kStatusBytes = 64 * 1024;
// A process's mappings: a line each, some hundred thousand at most.
constexpr qsizetype kMapsBytes = 32 * 1024 * 1024;

// A descriptor, closed when it goes.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int fd() const { return m_fd; }

private:
    int m_fd;
};

int openFolderAt(int folder, const char *name)
{
    return ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
}

// The entries of a folder opened as openFolderAt does; none when it cannot
// be opened. Closed when it goes.
class Entries
{
public:
    Entries(int folder, const char *name)
    {
        const int fd = openFolderAt(folder, name);
        m_entries = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!m_entries && fd >= 0)
            ::close(fd);
    }
    ~Entries()
    {
        if (m_entries)
            ::closedir(m_entries);
    }
    Entries(const Entries &) = delete;
    Entries &operator=(const Entries &) = delete;

    int fd() const { return m_entries ? ::dirfd(m_entries) : -1; }
    // The next entry; null after the last.
    const dirent *next() { return m_entries ? ::readdir(m_entries) : nullptr; }

private:
    DIR *m_entries;
};

QByteArray readAt(int folder, const char *name, qsizetype limit)
{
    const Descriptor file(::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    QByteArray data;
    if (file.fd() < 0)
        return data;
    char buffer[16384];
    ssize_t got = 0;
    while (data.size() < limit && (got = ::read(file.fd(), buffer, sizeof buffer)) > 0)
        data.append(buffer, got);
    return data;
}

// The value of a "Name:\tvalue" line of a status or fdinfo file, its
// blanks made single spaces.
QByteArray field(const QByteArray &text, const QByteArray &name)
{
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).simplified();
    }
    return QByteArray();
}

// Whether the descriptor `name` may be open on inode `inode`, as its fdinfo
// tells (kernels before 5.14 do not: then it may). A descriptor is stat'ed
// only then: a stat waits on the file system of whatever it is open on,
// which its holder may serve itself (FUSE).
bool mayBeInode(int fdinfo, const char *name, ino_t inode)
{
    const QByteArray number = field(readAt(fdinfo, name, kStatusBytes), "ino");
    return number.isEmpty() || number.toULongLong() == quint64(inode);
}

// Whether a descriptor of the process is open on `file`. Its link in
// /proc is stat'ed, which opens nothing.
bool holdsOpen(int process, const struct stat &file)
{
    const Descriptor fdinfo(openFolderAt(process, "fdinfo"));
    Entries descriptors(process, "fd");
    bool found = false;
    while (const dirent *entry = found ? nullptr : descriptors.next()) {
        struct stat status;
        found = entry->d_name[0] != '.' && mayBeInode(fdinfo.fd(), entry->d_name, file.st_ino)
                && ::fstatat(descriptors.fd(), entry->d_name, &status, 0) == 0
                && status.st_dev == file.st_dev && status.st_ino == file.st_ino;
    }
    return found;
}

// Whether a thread of the process holds `file` open. A thread may have a
// table of descriptors of its own (made without sharing its creator's, or
// unshared since): each table is looked into, the leader's once for all
// the threads that share it, as kcmp tells (every thread's where it
// cannot).
bool threadHoldsOpen(int process, pid_t pid, const struct stat &file)
{
    Entries tasks(process, "task");
    bool found = false;
    while (const dirent *entry = found ? nullptr : tasks.next()) {
        bool isTid = false;
        const pid_t tid = pid_t(QByteArray(entry->d_name).toInt(&isTid));
        if (!isTid || (tid != pid && ::syscall(SYS_kcmp, pid, tid, KCMP_FILES, 0, 0) == 0))
            continue;
        const Descriptor thread(openFolderAt(tasks.fd(), entry->d_name));
        found = thread.fd() >= 0 && holdsOpen(thread.fd(), file);
    }
    return found;
}

// Whether the process maps `file`: each line of its maps names a mapping's
// device (major:minor, in hex) and inode.
bool maps(int process, const struct stat &file)
{
    const QByteArray inode = ' ' + QByteArray::number(quint64(file.st_ino)) + ' ';
    for (const QByteArray &line : readAt(process, "maps", kMapsBytes).split('\n')) {
        if (!line.contains(inode))
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        const QList<QByteArray> device = fields.value(3).split(':');
        if (fields.value(4).toULongLong() == quint64(file.st_ino) && device.size() == 2
            && makedev(device.at(0).toUInt(nullptr, 16), device.at(1).toUInt(nullptr, 16))
                   == file.st_dev)
            return true;
    }
    return false;
}

// A command line is whatever its process made it: shown escaped, and cut.
QString printable(const QString &text)
{
    const QString shown = PrintableText::escaped(text);
    return shown.size() > kCommandChars ? shown.left(kCommandChars) + QStringLiteral("...") : shown;
}

// Its arguments, or for a process that has none (a kernel thread, a
// zombie) its name in brackets.
QString commandAt(int process)
{
    QByteArray command = readAt(process, "cmdline", kCommandChars * 4);
    while (command.endsWith('\0'))
        command.chop(1);
    command.replace('\0', ' ');
    if (command.isEmpty())
        command = '[' + readAt(process, "comm", kStatusBytes).trimmed() + ']';
    return printable(QString::fromUtf8(command));
}

bool examineAt(int process, pid_t pid, PidFileHolders::Holder &holder)
{
    const QByteArray status = readAt(process, "status", kStatusBytes);
    bool ok = false;
    // Real, effective, saved and file system ids: the first is the real one.
    holder.uid = uid_t(field(status, "Uid").split(' ').value(0).toUInt(&ok));
    if (!ok)
        return false;
    holder.pid = pid;
    // Its pid in each PID namespace from this /proc's down to its own.
    const QList<QByteArray> pids = field(status, "NSpid").split(' ');
    holder.ownPid = pid_t(pids.last().toInt());
    holder.otherNamespace = pids.size() > 1;
    if (holder.ownPid <= 0)
        holder.ownPid = pid;
    holder.command = commandAt(process);
    return true;
}

QString accountText(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry;
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QStringLiteral("account \"%1\", uid %2")
            .arg(QString::fromLocal8Bit(found->pw_name))
            .arg(uid);
    return QStringLiteral("uid %1").arg(uid);
}
}

PidFileHolders::PidFileHolders(const QString &path, pid_t lockHolder) : m_lockHolder(lockHolder)
{
    Holder holder;
    if (lockHolder > 0) {
        if (examine(lockHolder, holder))
            m_holders.append(holder);
        return;
    }
    struct stat file;
    if (::lstat(QFile::encodeName(path).constData(), &file) != 0 || !S_ISREG(file.st_mode))
        return;
    Entries proc(AT_FDCWD, "/proc");
    const pid_t self = ::getpid();
    while (const dirent *entry = proc.next()) {
        bool isPid = false;
        const pid_t pid = pid_t(QByteArray(entry->d_name).toInt(&isPid));
        const Descriptor process(isPid && pid != self ? openFolderAt(proc.fd(), entry->d_name) : -1);
        if (process.fd() >= 0
            && (threadHoldsOpen(process.fd(), pid, file) || maps(process.fd(), file))
            && examineAt(process.fd(), pid, holder))
            m_holders.append(holder);
    }
    std::sort(m_holders.begin(), m_holders.end(),
              [](const Holder &a, const Holder &b) { return a.pid < b.pid; });
}

bool PidFileHolders::examine(pid_t pid, Holder &holder)
{
    const Descriptor process(
        pid > 0 ? openFolderAt(AT_FDCWD, QByteArray("/proc/" + QByteArray::number(pid)).constData())
                : -1);
    return process.fd() >= 0 && examineAt(process.fd(), pid, holder);
}

QString PidFileHolders::text() const
{
    if (m_lockHolder > 0)
        return m_holders.isEmpty() ? QStringLiteral("pid %1").arg(m_lockHolder)
                                   : _describe(m_holders.first());
    const QString lock = QStringLiteral("a lock that names no process");
    if (m_holders.isEmpty())
        return lock
               + QStringLiteral(", and no process seen from here holds the file open (what keeps "
                                "it may be a process in a PID namespace that cannot be seen from "
                                "here, or a descriptor on its way through a socket)");
    QStringList described;
    for (const Holder &holder : m_holders)
        described.append(_describe(holder));
    return lock + QStringLiteral(", kept by what holds the file open: ")
           + described.join(QStringLiteral(" and "));
}

QString PidFileHolders::advice() const
{
    if (m_holders.isEmpty())
        return QString();
    QStringList pids;
    QString namespaces;
    for (const Holder &holder : m_holders) {
        pids.append(QString::number(holder.pid));
        if (holder.otherNamespace && holder.ownPid == 1)
            namespaces += QStringLiteral(" (pid %1 is pid 1 of another PID namespace: kill -9 "
                                         "on it ends that namespace and every process in it)")
                              .arg(holder.pid);
    }
    return QStringLiteral("To end %1, as root: kill -9 %2")
               .arg(m_holders.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"),
                    pids.join(QLatin1Char(' ')))
           + namespaces;
}

QString PidFileHolders::_describe(const Holder &holder)
{
    const QString place =
        !holder.otherNamespace ? QString()
        : holder.ownPid == 1
            ? QStringLiteral("pid 1 of another PID namespace; ")
            : QStringLiteral("pid %1 in another PID namespace; ").arg(holder.ownPid);
    return QStringLiteral("pid %1 (%2%3; command \"%4\")")
        .arg(QString::number(holder.pid), place, accountText(holder.uid), holder.command);
}
