#include "service/PidFileHolders.h"

#include "common/PrintableText.h"
#include "service/ProcessHandle.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
// The most of a command line that is shown, and read.
constexpr qsizetype kCommandChars = 200;
constexpr qsizetype kCommandBytes = kCommandChars * 4;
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

// Whether a descriptor of the process is open on the pid file.
bool holdsOpen(int process, const struct stat &file)
{
    Entries descriptors(process, "fd");
    bool found = false;
    while (const dirent *entry = found ? nullptr : descriptors.next())
        found = isPidFile(descriptors.fd(), entry->d_name, file);
    return found;
}

// Whether a thread of the process holds the pid file open. A thread may
// have a table of descriptors of its own (made without sharing its
// creator's, or unshared since): each table is looked into, the leader's
// once for all the threads that share it, as kcmp tells (every thread's
// where it cannot).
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
// zombie) its name in brackets. Reading the arguments waits for the
// process's memory map, which the process can keep locked.
QByteArray commandAt(int process)
{
    QByteArray command = readAt(process, "cmdline", kCommandBytes);
    while (command.endsWith('\0'))
        command.chop(1);
    command.replace('\0', ' ');
    if (command.isEmpty())
        command = '[' + readAt(process, "comm", kStatusBytes).trimmed() + ']';
    return command.left(kCommandBytes);
}

// What the search tells as it goes, a record at a time: a holder found, as
// its status shows it; the command of the holder told last; one more holder
// beyond those named; the end of the search.
enum class Told : char { Holder = 'h', Command = 'c', Unnamed = 'u', End = 'e' };

struct Record
{
    Told told;
    pid_t pid;
    pid_t ownPid;
    uid_t uid;
    bool otherNamespace;
    quint16 size;
    char command[kCommandBytes];
};
constexpr size_t kRecordHead = offsetof(Record, command);
// Written at once, a record reaches the reader whole or not at all.
static_assert(sizeof(Record) <= PIPE_BUF);

// Where the search tells what it finds; its process ends once nobody reads.
class Report
{
public:
    explicit Report(int fd) : m_fd(fd) {}

    void tell(const Record &record) const
    {
        const size_t size = kRecordHead + record.size;
        if (::write(m_fd, &record, size) != ssize_t(size))
            ::_exit(1);
    }
    void tell(Told told) const
    {
        Record record = {};
        record.told = told;
        tell(record);
    }

private:
    int m_fd;
};

// Tells the process as a holder, then its command; false when it has gone.
bool examineAt(int process, pid_t pid, const Report &report)
{
    const QByteArray status = readAt(process, "status", kStatusBytes);
    bool ok = false;
    Record holder = {};
    holder.told = Told::Holder;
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
    report.tell(holder);
    const QByteArray command = commandAt(process);
    Record told = {};
    told.told = Told::Command;
    told.size = quint16(command.size());
    std::memcpy(told.command, command.constData(), size_t(command.size()));
    report.tell(told);
    return true;
}

// The processes that hold the pid file open or mapped, in the order of their
// pids: kNamed of them examined, the rest counted. Neither the asker nor
// this process is one.
void walk(const QByteArray &path, pid_t asker, const Report &report)
{
    struct stat file;
    if (!pidFileAt(path, file))
        return;
    Entries proc(AT_FDCWD, "/proc");
    const pid_t self = ::getpid();
    int named = 0;
    while (const dirent *entry = proc.next()) {
        bool isPid = false;
        const pid_t pid = pid_t(QByteArray(entry->d_name).toInt(&isPid));
        const Descriptor process(isPid && pid != asker && pid != self
                                     ? openFolderAt(proc.fd(), entry->d_name)
                                     : -1);
        if (process.fd() < 0
            || !(threadHoldsOpen(process.fd(), pid, file) || maps(process.fd(), file)))
            continue;
        if (named == PidFileHolders::kNamed)
            report.tell(Told::Unnamed);
        else if (examineAt(process.fd(), pid, report))
            ++named;
    }
}

// The search in the process forked for it, which tells `report` what it
// finds as it goes and ends once it has looked everywhere, or is ended.
[[noreturn]] void search(int report, const QByteArray &path, pid_t lockHolder, pid_t asker)
{
    // Nothing of the asker's (its output, its locks) is kept open here,
    // however long this process outlives it.
    if (report > 0)
        ::close_range(0, unsigned(report - 1), 0);
    ::close_range(unsigned(report + 1), ~0U, 0);
    const Report told(report);
    if (lockHolder > 0) {
        const Descriptor process(
            openFolderAt(AT_FDCWD, QByteArray("/proc/" + QByteArray::number(lockHolder)).constData()));
        if (process.fd() >= 0)
            examineAt(process.fd(), lockHolder, told);
    } else {
        walk(path, asker, told);
    }
    told.tell(Told::End);
    ::_exit(0);
}

// What the search told before its report closed (`ended`, as its process
// ends) or its time ran out.
QByteArray readUntil(int report, const QDeadlineTimer &deadline, bool &ended)
{
    QByteArray told;
    char buffer[PIPE_BUF];
    ended = false;
    while (!ended && !deadline.hasExpired()) {
        pollfd ready = {report, POLLIN, 0};
        const int polled = ::poll(&ready, 1, int(deadline.remainingTime()));
        if (polled < 0 && errno == EINTR)
            continue;
        const ssize_t got = polled > 0 ? ::read(report, buffer, sizeof buffer) : -1;
        if (got < 0)
            break;
        told.append(buffer, got);
        ended = got == 0;
    }
    return told;
}

// Lets the search's process go: one that has ended its report is ending;
// any other is killed however far it got, and one that a kill does not end
// in time is left to end alone, never waited for.
void end(pid_t searcher, bool ended)
{
    if (ended) {
        ::waitpid(searcher, nullptr, 0);
        return;
    }
    // Not waited for yet, the pid is still its own.
    ::kill(searcher, SIGKILL);
    const ProcessHandle process(searcher);
    if (process.waitEnded(int(PidFileHolders::kEndTime.count())))
        ::waitpid(searcher, nullptr, 0);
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

// Whatever reads another process's memory map waits for it, as long as
// that process keeps it locked (with a file system it serves itself, say):
// the search runs in a process of its own, ended when its time is up.
PidFileHolders::PidFileHolders(const QString &path, pid_t lockHolder,
                               std::chrono::milliseconds searchTime)
    : m_lockHolder(lockHolder), m_searchTime(searchTime)
{
    const QDeadlineTimer deadline(searchTime);
    const QByteArray file = QFile::encodeName(path);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        m_stoppedShort = true;
        return;
    }
    const pid_t asker = ::getpid();
    const pid_t searcher = ::fork();
    if (searcher == 0)
        search(report[1], file, lockHolder, asker);
    ::close(report[1]);
    bool ended = false;
    const QByteArray told = searcher > 0 ? readUntil(report[0], deadline, ended) : QByteArray();
    ::close(report[0]);
    if (searcher > 0)
        end(searcher, ended);
    _take(told);
}

void PidFileHolders::_take(const QByteArray &told)
{
    m_stoppedShort = true;
    Record record;
    for (qsizetype at = 0; at + qsizetype(kRecordHead) <= told.size();
         at += qsizetype(kRecordHead) + record.size) {
        std::memcpy(&record, told.constData() + at, kRecordHead);
        if (at + qsizetype(kRecordHead) + record.size > told.size())
            break;
        if (record.told == Told::Holder)
            m_holders.append({record.pid, record.ownPid, record.otherNamespace, record.uid, {}});
        else if (record.told == Told::Command && !m_holders.isEmpty())
            m_holders.last().command = printable(
                QString::fromUtf8(told.constData() + at + kRecordHead, record.size));
        else if (record.told == Told::Unnamed)
            ++m_unnamed;
        else if (record.told == Told::End)
            m_stoppedShort = false;
    }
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

QString PidFileHolders::_seconds() const
{
    return QString::number(m_searchTime.count() / 1000.0);
}

// That the search did not look at every process.
QString PidFileHolders::_stopText() const
{
    return QStringLiteral("the search stopped after %1 s; more processes may hold it")
        .arg(_seconds());
}

QString PidFileHolders::_describe(const Holder &holder) const
{
    const QString place =
        !holder.otherNamespace ? QString()
        : holder.ownPid == 1
            ? QStringLiteral("pid 1 of another PID namespace; ")
            : QStringLiteral("pid %1 in another PID namespace; ").arg(holder.ownPid);
    const QString command =
        holder.command.isEmpty()
            ? QStringLiteral("command not read within %1 s").arg(_seconds())
            : QStringLiteral("command \"%1\"").arg(holder.command);
    return QStringLiteral("pid %1 (%2%3; %4)")
        .arg(QString::number(holder.pid), place, accountText(holder.uid), command);
}
