#include "service/PidFileHolders.h"
#include "tests/service/StalledProcess.h"
#include "tests/service/StallingFileSystem.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <linux/fuse.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Where a process whose memory map waits stands to the pid file.
enum class Stalled { NamedByTheLock, HoldsTheFile, AfterAHolder };

// How a child holds the file.
enum class How { Descriptor, Mapping, Thread, OtherNamespace, OtherMountNamespace };

// The name the holder of a descriptor runs sleep under: an escape
// sequence, a line end, a right-to-left override and the quote that ends
// the command in the message, none of which may reach a terminal as it is.
const char hostileName[] = "sleep\x1b[2J\n\xe2\x80\xae\"";

// A child of this test that holds a file as `how` says until this goes:
// open across the exec of sleep (under hostileName); mapped only (its
// descriptor closed), as a copy of this test; open across the exec of
// sleep by pid 2 of a PID namespace of its own; or so in a mount namespace
// of its own, whose mounts are copies of this test's. Made once the holder holds
// it and runs what it runs: the pipe it was given closes then.
class Holder
{
public:
    Holder(const QString &path, How how)
    {
        const QByteArray file = QFile::encodeName(path);
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls from here on.
            ::close(ready[0]);
            if (how == How::OtherNamespace)
                makeNamespace(ready[1]);
            if (how == How::OtherMountNamespace && ::unshare(CLONE_NEWNS) != 0)
                ::_exit(1);
            hold(file.constData(), how, ready[1]);
        }
        ::close(ready[1]);
        pid_t namespaceInit = 0;
        const bool told =
            ::read(ready[0], &namespaceInit, sizeof namespaceInit) == sizeof namespaceInit;
        char end;
        while (::read(ready[0], &end, 1) > 0) {}
        ::close(ready[0]);
        if (how != How::OtherNamespace)
            return;
        // The child that made the namespace has ended; its pid 1 is this
        // test's orphan now.
        ::waitpid(m_pid, nullptr, 0);
        m_pid = told ? namespaceInit : -1;
    }

    ~Holder()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }

    Holder(const Holder &) = delete;
    Holder &operator=(const Holder &) = delete;

    // The holder's pid; with a namespace of its own, its pid 1's.
    pid_t pid() const { return m_pid; }

private:
    [[noreturn]] static void hold(const char *file, How how, int ready)
    {
        const int fd = ::open(file, O_RDONLY | O_NOFOLLOW);
        if (fd < 0)
            ::_exit(1);
        if (how == How::Thread)
            holdInAThread(fd, ready);
        if (how == How::Mapping) {
            if (::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0) == MAP_FAILED)
                ::_exit(1);
            ::close(fd);
            ::close(ready);
            for (;;)
                ::pause();
        }
        char sleep[] = "/usr/bin/sleep";
        char name[sizeof hostileName];
        std::copy(std::begin(hostileName), std::end(hostileName), name);
        char duration[] = "86400";
        char *const argv[] = {name, duration, nullptr};
        char *const envp[] = {nullptr};
        ::execve(sleep, argv, envp);
        ::_exit(127);
    }

    // The descriptor moves to a thread with a table of descriptors of its
    // own (made without sharing its creator's): only that table holds it.
    [[noreturn]] static void holdInAThread(int fd, int ready)
    {
        static char stack[64 * 1024] alignas(16);
        static int held[2];
        held[0] = fd;
        held[1] = ready;
        const auto thread = [](void *) -> int {
            ::close(held[1]);
            for (;;)
                ::pause();
        };
        if (::clone(thread, std::end(stack), CLONE_VM | CLONE_THREAD | CLONE_SIGHAND, nullptr) < 0)
            ::_exit(1);
        ::close(fd);
        ::close(ready);
        for (;;)
            ::pause();
    }

    // Returns in pid 2 of a new PID namespace, once its pid 1 is told on
    // `ready` (as this namespace numbers it); pid 1 waits for it there.
    static void makeNamespace(int ready)
    {
        if (::unshare(CLONE_NEWPID) != 0)
            ::_exit(1);
        const pid_t init = ::fork();
        if (init != 0) {
            [[maybe_unused]] const ssize_t written = ::write(ready, &init, sizeof init);
            ::_exit(init > 0 ? 0 : 1);
        }
        const pid_t holder = ::fork();
        if (holder != 0) {
            ::close(ready);
            ::waitpid(holder, nullptr, 0);
            ::_exit(0);
        }
    }

    pid_t m_pid = -1;
};

// Children of this test that all hold a file open, behind many descriptors
// whose fdinfo is long to read: an epoll watching kWatched eventfds, and
// kCopies copies of it. The file's descriptor comes after them all, as a
// search meets them. Made once every child holds it.
class Crowd
{
public:
    static constexpr int kWatched = 1000;
    static constexpr int kCopies = 1000;

    Crowd(const QString &path, int size)
    {
        const QByteArray file = QFile::encodeName(path);
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        for (int i = 0; i < size; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(ready[0]);
                hold(file.constData(), ready[1]);
            }
            if (pid > 0)
                m_pids.append(pid);
        }
        ::close(ready[1]);
        char end;
        while (::read(ready[0], &end, 1) > 0) {}
        ::close(ready[0]);
    }

    ~Crowd()
    {
        for (const pid_t pid : std::as_const(m_pids)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    Crowd(const Crowd &) = delete;
    Crowd &operator=(const Crowd &) = delete;

    const QList<pid_t> &pids() const { return m_pids; }

private:
    // Only async-signal-safe calls.
    [[noreturn]] static void hold(const char *file, int ready)
    {
        rlimit files;
        if (::getrlimit(RLIMIT_NOFILE, &files) != 0)
            ::_exit(1);
        files.rlim_cur = files.rlim_max;
        const int poll = ::epoll_create1(0);
        if (::setrlimit(RLIMIT_NOFILE, &files) != 0 || poll < 0)
            ::_exit(1);
        for (int i = 0; i < kWatched; ++i) {
            epoll_event event = {};
            event.events = EPOLLIN;
            const int watched = ::eventfd(0, 0);
            if (watched < 0 || ::epoll_ctl(poll, EPOLL_CTL_ADD, watched, &event) != 0)
                ::_exit(1);
        }
        for (int i = 0; i < kCopies; ++i) {
            if (::dup(poll) < 0)
                ::_exit(1);
        }
        if (::open(file, O_RDONLY | O_NOFOLLOW) < 0)
            ::_exit(1);
        ::close(ready);
        for (;;)
            ::pause();
    }

    QList<pid_t> m_pids;
};
}

class TestPidFileHolders : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void holdersOfALockThatNamesNoProcess_data();
    void holdersOfALockThatNamesNoProcess();
    void nobodyHoldsTheFileOpen();
    void lockThatNamesItsProcess();
    void manyHoldersBehindLongDescriptors();
    void searchThatRunsOut();
    void fileOnAFileSystemThatStalls();
    void holderWhoseMemoryMapWaits_data();
    void holderWhoseMemoryMapWaits();

private:
    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_file;
};

void TestPidFileHolders::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
    m_file = m_folder->filePath(QStringLiteral("service.pid"));
    QFile file(m_file);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

void TestPidFileHolders::holdersOfALockThatNamesNoProcess_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("open descriptor") << int(How::Descriptor);
    QTest::newRow("mapping only") << int(How::Mapping);
    QTest::newRow("open descriptor of a thread with a table of its own") << int(How::Thread);
    QTest::newRow("open descriptor in a PID namespace of its own") << int(How::OtherNamespace);
    QTest::newRow("open descriptor in a mount namespace of its own")
        << int(How::OtherMountNamespace);
}

// Whoever holds the file open or mapped is found, with its account and
// command, whatever that command holds; one that a PID namespace of its own
// numbers otherwise is told apart, and how to end each is said.
void TestPidFileHolders::holdersOfALockThatNamesNoProcess()
{
    QFETCH(int, how);
    if ((How(how) == How::OtherNamespace || How(how) == How::OtherMountNamespace)
        && ::geteuid() != 0)
        QSKIP("Making a namespace needs root");
    const Holder holder(m_file, How(how));
    QVERIFY(holder.pid() > 0);
    const PidFileHolders found(m_file, -1);
    QCOMPARE(found.holders().size(), 1);
    const PidFileHolders::Holder &named = found.holders().first();
    QCOMPARE(named.uid, ::getuid());
    const bool otherNamespace = How(how) == How::OtherNamespace;
    QCOMPARE(named.otherNamespace, otherNamespace);
    // The namespace's pid 1 forked the holder there.
    QCOMPARE(named.ownPid, otherNamespace ? pid_t(2) : named.pid);
    if (!otherNamespace)
        QCOMPARE(named.pid, holder.pid());
    QByteArray ownCommand = readAll(QStringLiteral("/proc/self/cmdline"));
    ownCommand.chop(1);
    const QString command = How(how) == How::Mapping || How(how) == How::Thread
                                ? QString::fromUtf8(ownCommand.replace('\0', ' '))
                                : QStringLiteral("sleep\\x1b[2J\\x0a\\u202e\\\" 86400");
    QCOMPARE(named.command, command);
    const QString text = found.text();
    QVERIFY2(text.startsWith(QStringLiteral("a lock that names no process"))
                 && text.contains(QStringLiteral("pid %1 (").arg(named.pid))
                 && text.contains(QStringLiteral("uid %1").arg(::getuid()))
                 && text.contains(QStringLiteral("command \"%1").arg(command)),
             qPrintable(text));
    QCOMPARE(text.contains(QStringLiteral("pid 2 in another PID namespace")), otherNamespace);
    QCOMPARE(found.advice(), QStringLiteral("To end it, as root: kill -9 %1").arg(named.pid));
}

// Then only a process that no /proc here shows may hold it.
void TestPidFileHolders::nobodyHoldsTheFileOpen()
{
    const PidFileHolders found(m_file, -1);
    QVERIFY(found.holders().isEmpty());
    QVERIFY2(found.text().contains(QStringLiteral("no process seen from here holds the file open")),
             qPrintable(found.text()));
    QVERIFY(found.advice().isEmpty());
}

// The process a lock names is described, whether or not it holds the file
// open; one that has gone is named by its pid alone.
void TestPidFileHolders::lockThatNamesItsProcess()
{
    const PidFileHolders self(m_file, ::getpid());
    QCOMPARE(self.holders().size(), 1);
    QCOMPARE(self.holders().first().pid, ::getpid());
    QVERIFY2(self.text().startsWith(QStringLiteral("pid %1 (").arg(::getpid())),
             qPrintable(self.text()));
    QCOMPARE(self.advice(), QStringLiteral("To end it, as root: kill -9 %1").arg(::getpid()));

    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    QCOMPARE(::waitpid(child, nullptr, 0), child);
    const PidFileHolders gone(m_file, child);
    QVERIFY(gone.holders().isEmpty());
    QCOMPARE(gone.text(), QStringLiteral("pid %1").arg(child));
    QVERIFY(gone.advice().isEmpty());
}

// However many descriptors whose fdinfo is long to read the holders keep,
// the search answers in its time; it names the holders of the lowest pids
// and counts the rest, here and in how to end them.
void TestPidFileHolders::manyHoldersBehindLongDescriptors()
{
    const int size = PidFileHolders::kNamed + 7;
    const Crowd crowd(m_file, size);
    QCOMPARE(crowd.pids().size(), size);
    QElapsedTimer took;
    took.start();
    const PidFileHolders found(m_file, -1);
    QVERIFY2(took.elapsed() < PidFileHolders::kSearchTime.count(),
             qPrintable(QString::number(took.elapsed())));
    QCOMPARE(found.holders().size(), PidFileHolders::kNamed);
    QCOMPARE(found.unnamed(), 7);
    QStringList named;
    for (const PidFileHolders::Holder &holder : found.holders())
        named.append(QString::number(holder.pid));
    QStringList lowest;
    for (int i = 0; i < PidFileHolders::kNamed; ++i)
        lowest.append(QString::number(crowd.pids().at(i)));
    QCOMPARE(named, lowest);
    const QString text = found.text();
    QCOMPARE(text.count(QStringLiteral("; command \"")), PidFileHolders::kNamed);
    QVERIFY2(text.endsWith(QStringLiteral(", and 7 more")), qPrintable(text));
    QCOMPARE(found.advice(), QStringLiteral("To end them, as root: kill -9 %1; a new attempt then "
                                            "names the 7 more")
                                 .arg(lowest.join(QLatin1Char(' '))));
}

// A search that runs out of time says so, and that more may hold the file.
void TestPidFileHolders::searchThatRunsOut()
{
    const Crowd crowd(m_file, 1);
    QCOMPARE(crowd.pids().size(), 1);
    const PidFileHolders found(m_file, -1, std::chrono::milliseconds(0));
    QVERIFY(found.holders().isEmpty());
    QCOMPARE(found.text(), QStringLiteral("a lock that names no process, and no process that holds "
                                          "the file open was found before the search stopped "
                                          "after 0 s; more processes may hold it"));
    QVERIFY(found.advice().isEmpty());
}

// A descriptor on another file system is never stat'ed, even where that file
// system gives its file the pid file's inode number and answers no stat.
void TestPidFileHolders::fileOnAFileSystemThatStalls()
{
    if (::geteuid() != 0)
        QSKIP("Serving a file system needs root");
    struct stat pidFile;
    QCOMPARE(::stat(QFile::encodeName(m_file).constData(), &pidFile), 0);
    const QString folder = m_folder->filePath(QStringLiteral("served"));
    QVERIFY(QDir().mkdir(folder));
    StallingFileSystem served(folder, pidFile.st_ino);
    if (!served.serving())
        QSKIP("This system lets no FUSE file system be mounted here");
    const Holder stranger(folder + QStringLiteral("/file"), How::Descriptor);
    const Holder holder(m_file, How::Descriptor);
    QVERIFY(stranger.pid() > 0 && holder.pid() > 0);
    served.stall(FUSE_GETATTR);
    QElapsedTimer took;
    took.start();
    const PidFileHolders found(m_file, -1);
    QVERIFY2(took.elapsed() < PidFileHolders::kSearchTime.count(),
             qPrintable(QString::number(took.elapsed())));
    QCOMPARE(found.holders().size(), 1);
    QCOMPARE(found.holders().first().pid, holder.pid());
}

void TestPidFileHolders::holderWhoseMemoryMapWaits_data()
{
    QTest::addColumn<int>("stalled");
    QTest::newRow("named by the lock") << int(Stalled::NamedByTheLock);
    QTest::newRow("holding the file open") << int(Stalled::HoldsTheFile);
    QTest::newRow("after a holder") << int(Stalled::AfterAHolder);
}

// Whatever a process does to its own memory map, the search and the naming
// of what it finds end in their time: what was found by then is named (by
// pid and account when its command could not be read), and the search says
// it stopped short.
void TestPidFileHolders::holderWhoseMemoryMapWaits()
{
    QFETCH(int, stalled);
    if (::geteuid() != 0)
        QSKIP("Serving a file system needs root");
    const QString folder = m_folder->filePath(QStringLiteral("served"));
    QVERIFY(QDir().mkdir(folder));
    StallingFileSystem served(folder, 2);
    if (!served.serving())
        QSKIP("This system lets no FUSE file system be mounted here");
    // First, so that the search meets it first.
    std::unique_ptr<Holder> before;
    if (Stalled(stalled) == Stalled::AfterAHolder)
        before = std::make_unique<Holder>(m_file, How::Descriptor);
    const StalledProcess process(served, folder + QStringLiteral("/file"),
                                 Stalled(stalled) == Stalled::HoldsTheFile ? m_file : QString());
    QVERIFY(process.pid() > 0);
    const bool named = Stalled(stalled) == Stalled::NamedByTheLock;
    QElapsedTimer took;
    took.start();
    const PidFileHolders found(m_file, named ? process.pid() : -1);
    // And a second more for a busy machine.
    QVERIFY2(took.elapsed()
                 < (PidFileHolders::kSearchTime + PidFileHolders::kEndTime).count() + 1000,
             qPrintable(QString::number(took.elapsed())));
    // The process that searched has ended and been let go.
    QCOMPARE(::waitpid(-1, nullptr, WNOHANG), pid_t(0));
    QCOMPARE(found.holders().size(), 1);
    const PidFileHolders::Holder &holder = found.holders().first();
    QCOMPARE(holder.uid, ::getuid());
    const QString text = found.text();
    if (before) {
        QCOMPARE(holder.pid, before->pid());
        QCOMPARE(holder.command, QStringLiteral("sleep\\x1b[2J\\x0a\\u202e\\\" 86400"));
    } else {
        QCOMPARE(holder.pid, process.pid());
        QVERIFY(holder.command.isEmpty());
        QVERIFY2(text.contains(QStringLiteral("pid %1 (").arg(process.pid()))
                     && text.contains(QStringLiteral("; command not read within 3 s)")),
                 qPrintable(text));
    }
    QCOMPARE(text.contains(QStringLiteral("(the search stopped after 3 s; more processes may hold "
                                          "it)")),
             !named);
    QCOMPARE(found.advice(), QStringLiteral("To end it, as root: kill -9 %1").arg(holder.pid));
}

QTEST_GUILESS_MAIN(TestPidFileHolders)
#include "tst_pidfileholders.moc"
