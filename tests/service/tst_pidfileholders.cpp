#include "service/PidFileHolders.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// How a child holds the file.
enum class How { Descriptor, Mapping, Thread, OtherNamespace };

// The name the holder of a descriptor runs sleep under: an escape
// sequence, a line end, a right-to-left override and the quote that ends
// the command in the message, none of which may reach a terminal as it is.
const char hostileName[] = "sleep\x1b[2J\n\xe2\x80\xae\"";

// A child of this test that holds a file as `how` says until this goes:
// open across the exec of sleep (under hostileName); mapped only (its
// descriptor closed), as a copy of this test; or open across the exec of
// sleep by pid 2 of a PID namespace of its own. Made once the holder holds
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
}

// Whoever holds the file open or mapped is found, with its account and
// command, whatever that command holds; one that a PID namespace of its own
// numbers otherwise is told apart, and how to end each is said.
void TestPidFileHolders::holdersOfALockThatNamesNoProcess()
{
    QFETCH(int, how);
    if (How(how) == How::OtherNamespace && ::geteuid() != 0)
        QSKIP("Making a PID namespace needs root");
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

QTEST_GUILESS_MAIN(TestPidFileHolders)
#include "tst_pidfileholders.moc"
