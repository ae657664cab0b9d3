#include "service/PidFileHolders.h"

#include "common/PrintableText.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QStringList>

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

// The file at `path`, when it is a file (a link is not followed).
bool pidFileAt(const QString &path, struct stat &file)
{
    const Descriptor handle(
        ::open(QFile::encodeName(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    return handle.fd() >= 0 && ::fstat(handle.fd(), &file) == 0 && S_ISREG(file.st_mode);
}

// What a search looks for, and whether its time has run out.
class Search
{
public:
    Search(const struct stat &file, std::chrono::milliseconds time) : m_file(file), m_deadline(time) {}

    const struct stat &file() const { return m_file; }
    bool over() const { return m_deadline.hasExpired(); }

private:
    const struct stat &m_file;
    const QDeadlineTimer m_deadline;
};

// Whether the descriptor `name` of a table is open on the pid file. Its
// link text is read first, which asks nothing of the file's file system:
// anything but a path (a socket, a pipe, an event...) is skipped. Else a
// handle on what it is open on is taken (O_PATH, which opens nothing and
// stays on that file whatever the table does meanwhile), and its device
// and inode number are read as the kernel holds them, without asking the
// file system (AT_STATX_DONT_SYNC): a file system that its holder serves
// itself (FUSE) is never waited on. Such a file system chooses its inode
// numbers, but not its device.
bool isPidFile(int descriptors, const char *name, const struct stat &file)
{
    char start = 0;
    if (name[0] == '.' || ::readlinkat(descriptors, name, &start, 1) != 1 || start != '/')
        return false;
    const Descriptor handle(::openat(descriptors, name, O_PATH | O_CLOEXEC));
    struct statx status;
    return handle.fd() >= 0
           && ::statx(handle.fd(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO, &status) == 0
           && ::makedev(status.stx_dev_major, status.stx_dev_minor) == file.st_dev
           && status.stx_ino == file.st_ino;
}

// Whether a descriptor of the process is open on the pid file; false too
// when the search runs out first.
bool holdsOpen(int process, const Search &search)
{
    Entries descriptors(process, "fd");
    bool found = false;
    while (const dirent *entry = found || search.over() ? nullptr : descriptors.next())
        found = isPidFile(descriptors.fd(), entry->d_name, search.file());
    return found;
}

// Whether a thread of the process holds the pid file open. A thread may
// have a table of descriptors of its own (made without sharing its
// creator's, or unshared since): each table is looked into, the leader's
// once for all the threads that share it, as kcmp tells (every thread's
// where it cannot).
bool threadHoldsOpen(int process, pid_t pid, const Search &search)
{
    Entries tasks(process, "task");
    bool found = false;
    while (const dirent *entry = found || search.over() ? nullptr : tasks.next()) {
        bool isTid = false;
        const pid_t tid = pid_t(QByteArray(entry->d_name).toInt(&isTid));
        if (!isTid || (tid != pid && ::syscall(SYS_kcmp, pid, tid, KCMP_FILES, 0, 0) == 0))
            continue;
        const Descriptor thread(openFolderAt(tasks.fd(), entry->d_name));
        found = thread.fd() >= 0 && holdsOpen(thread.fd(), search);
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

PidFileHolders::PidFileHolders(const QString &path, pid_t lockHolder,
                               std::chrono::milliseconds searchTime)
    : m_lockHolder(lockHolder), m_searchTime(searchTime)
{
    Holder holder;
    if (lockHolder > 0) {
        if (examine(lockHolder, holder))
            m_holders.append(holder);
        return;
    }
    struct stat file;
    if (!pidFileAt(path, file))
        return;
    const Search search(file, searchTime);
    Entries proc(AT_FDCWD, "/proc");
    const pid_t self = ::getpid();
    const dirent *entry = nullptr;
    // In the order of their pids.
    while (!(m_stoppedShort = search.over()) && (entry = proc.next())) {
        bool isPid = false;
        const pid_t pid = pid_t(QByteArray(entry->d_name).toInt(&isPid));
        const Descriptor process(isPid && pid != self ? openFolderAt(proc.fd(), entry->d_name)
                                                      : -1);
        if (process.fd() < 0
            || !(threadHoldsOpen(process.fd(), pid, search)
                 || (!search.over() && maps(process.fd(), file))))
            continue;
        if (m_holders.size() == kNamed)
            ++m_unnamed;
        else if (examineAt(process.fd(), pid, holder))
            m_holders.append(holder);
    }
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
    if (m_holders.isEmpty() && m_stoppedShort)
        return lock + QStringLiteral(", and no process that holds the file open was found before ")
               + _stopText();
    if (m_holders.isEmpty())
        return lock
               + QStringLiteral(", and no process seen from here holds the file open (what keeps "
                                "it may be a process in a PID namespace that cannot be seen from "
                                "here, or a descriptor on its way through a socket)");
    QStringList described;
    for (const Holder &holder : m_holders)
        described.append(_describe(holder));
    QString text = lock + QStringLiteral(", kept by what holds the file open: ")
                   + described.join(QStringLiteral(" and "));
    if (m_unnamed > 0)
        text += QStringLiteral(", and %1 more").arg(m_unnamed);
    return m_stoppedShort ? text + QStringLiteral(" (") + _stopText() + QLatin1Char(')') : text;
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
    const QString more =
        m_unnamed > 0 ? QStringLiteral("; a new attempt then names the %1 more").arg(m_unnamed)
                      : QString();
    return QStringLiteral("To end %1, as root: kill -9 %2")
               .arg(m_holders.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"),
                    pids.join(QLatin1Char(' ')))
           + namespaces + more;
}

// That the search did not look at every process.
QString PidFileHolders::_stopText() const
{
    return QStringLiteral("the search stopped after %1 s; more processes may hold it")
        .arg(QString::number(m_searchTime.count() / 1000.0));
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
