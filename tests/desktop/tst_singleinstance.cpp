/*
 * Tests the single-instance layer, mostly with real processes of a probe program named by
 * PYLO_SINGLE_INSTANCE_PROBE. The probe takes a program name, prints "primary" and a "socket" line
 * with its path when it holds the lock, and prints "message <text>" for each message a later start
 * sends it. A later start ends with 0 when the running instance took its message and with 1 when
 * that instance could not answer. init gives every test a fresh name and a copy of the
 * environment, and cleanup resumes and kills any first instance still running. The data-driven
 * test moves the runtime, temporary and cache folders through that environment and plants names or
 * folders that the program must not use.
 */
#include "desktop/SingleInstance.h"

#include <QLocalServer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <csignal>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Two real processes of a small program on the single-instance layer.
class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void secondStartWakesTheFirstAndEndsWithZero();
    void secondStartEndsWithOneWhileTheFirstIsStopped();
    void socketLeftByADeadInstanceIsCleanedUp();
    void inProcessSecondInstanceDeliversTheMessage();
    void namesOtherAccountsCanTakeAreNotUsed_data();
    void namesOtherAccountsCanTakeAreNotUsed();

private:
    std::unique_ptr<QProcess> _startProbe();
    bool _waitForLine(QProcess &process, const QByteArray &line);
    QString _waitForPrimary(QProcess &process);
    int _secondStartExitCode();

    QString m_name;
    // Handed to each probe start; the folder test edits it before starting the first instance.
    QProcessEnvironment m_environment;
    // The instance expected to hold the lock; cleanup stops it if a test leaves it running.
    std::unique_ptr<QProcess> m_first;
};

namespace {

// Squat is what gets planted in the temporary folder before the first start, and Expected is which
// of the three folders must hold the socket.
enum class Squat { None, ForeignNames, ForeignFolder, LinkedFolder, OpenFolder };
enum class Expected { RuntimeFolder, TemporaryFolder, CacheFolder };

QString ownFolderName()
{
    // For example, pylo-1000 for effective user 1000. This is the folder name expected under the
    // temporary and cache folders.
    return QStringLiteral("pylo-%1").arg(::geteuid());
}

bool makeFolder(const QString &path, mode_t mode)
{
    // chmod after mkpath sets the exact mode, since the umask reduces the mode mkpath creates
    // with. That is how 0777 and 0755 really open a folder to others.
    return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

bool giveToAnotherAccount(const QString &path)
{
    // Hands the path to the nobody account. lchown changes a symbolic link or socket itself, not
    // its target. It fails when nobody does not exist or the caller may not change owners, which
    // needs root.
    const passwd *nobody = ::getpwnam("nobody");
    return nobody && ::lchown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid) == 0;
}

}

void TestSingleInstance::init()
{
    // A fresh program name per test, so tests never see each other's lock.
    m_name = QStringLiteral("probe-") + QUuid::createUuid().toString(QUuid::Id128);
    // Copied so that a test can change the probe's environment without touching this process's
    // own.
    m_environment = QProcessEnvironment::systemEnvironment();
}

void TestSingleInstance::cleanup()
{
    // Resumes a first instance that a test left stopped with SIGSTOP, then kills it and waits up
    // to 5 seconds for it to end.
    if (m_first && m_first->state() != QProcess::NotRunning) {
        ::kill(pid_t(m_first->processId()), SIGCONT);
        m_first->kill();
        m_first->waitForFinished(5000);
    }
    m_first.reset();
}

std::unique_ptr<QProcess> TestSingleInstance::_startProbe()
{
    auto process = std::make_unique<QProcess>();
    // Every probe gets the test's name as its one argument, so all starts within a test compete
    // for one lock.
    process->setProgram(qEnvironmentVariable("PYLO_SINGLE_INSTANCE_PROBE"));
    process->setArguments({m_name});
    process->setProcessEnvironment(m_environment);
    process->start();
    return process;
}

bool TestSingleInstance::_waitForLine(QProcess &process, const QByteArray &line)
{
    QByteArray seen;
    // Collects output until the whole line plus a newline shows up. Each wait is bounded at 10
    // seconds, and a silent or closed process gives false. Output read past the line is dropped
    // with seen, so a later call only sees what arrives after this read.
    while (!seen.contains(line + '\n')) {
        if (!process.waitForReadyRead(10000))
            return false;
        seen += process.readAllStandardOutput();
    }
    return true;
}

// Waits for the first instance to take the lock; the path of its socket.
QString TestSingleInstance::_waitForPrimary(QProcess &process)
{
    QByteArray seen;
    while (!seen.contains("primary\n")) {
        if (!process.waitForReadyRead(10000))
            return {};
        seen += process.readAllStandardOutput();
    }
    // 7 is the length of "socket ", and the path runs from there to the end of that line, so
    // "socket /tmp/a\n" gives /tmp/a. A timeout returns an empty string instead.
    const int start = seen.indexOf("socket ") + 7;
    return QString::fromLocal8Bit(seen.mid(start, seen.indexOf('\n', start) - start));
}

int TestSingleInstance::_secondStartExitCode()
{
    std::unique_ptr<QProcess> second = _startProbe();
    // Returns -1 for a second start that is still running after 15 seconds or that crashed, so the
    // result matches neither 0 nor 1.
    if (!second->waitForFinished(15000) || second->exitStatus() != QProcess::NormalExit)
        return -1;
    return second->exitCode();
}

void TestSingleInstance::secondStartWakesTheFirstAndEndsWithZero()
{
    m_first = _startProbe();
    QVERIFY(_waitForLine(*m_first, "primary"));

    QCOMPARE(_secondStartExitCode(), 0);
    QVERIFY(_waitForLine(*m_first, "message Wake up!"));
    QCOMPARE(m_first->state(), QProcess::Running);
}

void TestSingleInstance::secondStartEndsWithOneWhileTheFirstIsStopped()
{
    m_first = _startProbe();
    QVERIFY(_waitForLine(*m_first, "primary"));
    // SIGSTOP freezes the first instance, so it still holds the lock but cannot answer. The second
    // start must give up and end with 1.
    QCOMPARE(::kill(pid_t(m_first->processId()), SIGSTOP), 0);

    QCOMPARE(_secondStartExitCode(), 1);

    // Woken again, the first instance still takes the next start's message.
    QCOMPARE(::kill(pid_t(m_first->processId()), SIGCONT), 0);
    QCOMPARE(_secondStartExitCode(), 0);
}

void TestSingleInstance::socketLeftByADeadInstanceIsCleanedUp()
{
    m_first = _startProbe();
    QVERIFY(_waitForLine(*m_first, "primary"));
    // kill() sends SIGKILL, so the instance ends without removing its socket file.
    m_first->kill();
    QVERIFY(m_first->waitForFinished(5000));

    // The killed instance's socket file is still there; its lock is free.
    m_first = _startProbe();
    QVERIFY(_waitForLine(*m_first, "primary"));
    QCOMPARE(_secondStartExitCode(), 0);
}

void TestSingleInstance::inProcessSecondInstanceDeliversTheMessage()
{
    SingleInstance first(m_name);
    // Not running means this object took the lock, so it is the one that must receive the thread's
    // message.
    QVERIFY(!first.isRunning());
    QSignalSpy received(&first, &SingleInstance::messageReceived);

    // The sender blocks, so it runs on a thread while this one answers.
    bool delivered = false;
    std::unique_ptr<QThread> sender(QThread::create([this, &delivered] {
        SingleInstance second(m_name);
        delivered = second.isRunning() && second.sendMessage(QStringLiteral("Wake up!"));
    }));
    QSignalSpy finished(sender.get(), &QThread::finished);
    sender->start();
    // finished.wait spins this thread's event loop, which lets first accept and read the
    // connection that the blocked sender is waiting on.
    QVERIFY(finished.wait(10000));
    QVERIFY(delivered);
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().first().toString(), QStringLiteral("Wake up!"));
}

void TestSingleInstance::namesOtherAccountsCanTakeAreNotUsed_data()
{
    QTest::addColumn<int>("runtimeFolderMode");  // 0: no XDG_RUNTIME_DIR
    QTest::addColumn<Squat>("squat");            // names in the temporary folder
    QTest::addColumn<Expected>("expected");

    // 0700 keeps XDG_RUNTIME_DIR in use, and the socket goes straight into it. 0755, or no runtime
    // folder, falls back to pylo-<uid> in TMPDIR. A taken, linked or open pylo-<uid> there moves
    // the socket to pylo-<uid> under XDG_CACHE_HOME.
    QTest::newRow("private runtime folder") << 0700 << Squat::None << Expected::RuntimeFolder;
    QTest::newRow("runtime folder open to others") << 0755 << Squat::None << Expected::TemporaryFolder;
    QTest::newRow("no runtime folder") << 0 << Squat::None << Expected::TemporaryFolder;
    // Names planted directly in TMPDIR do not push the program out of TMPDIR, because its own
    // names live inside pylo-<uid>, not beside it.
    QTest::newRow("lock and socket taken by another account")
        << 0 << Squat::ForeignNames << Expected::TemporaryFolder;
    QTest::newRow("temporary folder taken by another account")
        << 0 << Squat::ForeignFolder << Expected::CacheFolder;
    QTest::newRow("link in place of the temporary folder")
        << 0 << Squat::LinkedFolder << Expected::CacheFolder;
    QTest::newRow("temporary folder open to others") << 0 << Squat::OpenFolder << Expected::CacheFolder;
}

// Another local user may create any name in the temporary folder before
// the program starts; the program still runs, takes a second start's
// message itself, and keeps its names where only its user can write.
void TestSingleInstance::namesOtherAccountsCanTakeAreNotUsed()
{
    QFETCH(int, runtimeFolderMode);
    QFETCH(Squat, squat);
    QFETCH(Expected, expected);
    // Only the rows that chown to nobody need root; the other rows run as any user.
    if ((squat == Squat::ForeignNames || squat == Squat::ForeignFolder) && ::geteuid() != 0)
        QSKIP("making files of another account needs root");

    QTemporaryDir runtime, temporary, cache, elsewhere;
    QVERIFY(runtime.isValid() && temporary.isValid() && cache.isValid() && elsewhere.isValid());
    // Cleared first, so that only rows with a mode set XDG_RUNTIME_DIR.
    m_environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    if (runtimeFolderMode != 0) {
        QVERIFY(makeFolder(runtime.path(), mode_t(runtimeFolderMode)));
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    }
    m_environment.insert(QStringLiteral("TMPDIR"), temporary.path());
    m_environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache.path());

    const QString taken = QDir(temporary.path()).filePath(ownFolderName());
    // For example, pylo-probe-<32 hex digits>-1000. The lock is this name plus .lock, and the
    // socket is the bare name.
    const QString instanceName = QStringLiteral("pylo-%1-%2").arg(m_name).arg(::geteuid());
    // Listens only in the two rows that plant a socket. The last check requires that it never
    // received a connection.
    QLocalServer squatter;
    QLockFile squattedLock(QDir(temporary.path()).filePath(instanceName + QStringLiteral(".lock")));
    switch (squat) {
    case Squat::None:
        break;
    case Squat::ForeignNames:
        // The program's names straight in the temporary folder: a lock held
        // by a live process and a socket that answers.
        QVERIFY(squattedLock.tryLock(0));
        QVERIFY(squatter.listen(QDir(temporary.path()).filePath(instanceName)));
        QVERIFY(giveToAnotherAccount(squattedLock.fileName()));
        QVERIFY(giveToAnotherAccount(squatter.fullServerName()));
        break;
    case Squat::ForeignFolder:
        // The other account's folder, with a lock and a socket it answers on.
        QVERIFY(makeFolder(taken, 0777));
        QVERIFY(QFile(QDir(taken).filePath(instanceName + QStringLiteral(".lock"))).open(QIODevice::WriteOnly));
        QVERIFY(squatter.listen(QDir(taken).filePath(instanceName)));
        QVERIFY(giveToAnotherAccount(taken));
        break;
    case Squat::LinkedFolder:
        QVERIFY(makeFolder(elsewhere.path(), 0700));
        // taken becomes a symbolic link to a 0700 folder owned by this user, and must still be
        // refused.
        QVERIFY(QFile::link(elsewhere.path(), taken));
        break;
    case Squat::OpenFolder:
        QVERIFY(makeFolder(taken, 0777));
        break;
    }

    m_first = _startProbe();
    const QString socket = _waitForPrimary(*m_first);
    QVERIFY2(!socket.isEmpty(), "the first start did not run");
    const QString expectedFolder = expected == Expected::RuntimeFolder
        ? runtime.path()
        : QDir(expected == Expected::TemporaryFolder ? temporary.path() : cache.path()).filePath(ownFolderName());
    // The socket must sit in the expected folder, and that folder must grant no permission to
    // group or others.
    QCOMPARE(QFileInfo(socket).path(), expectedFolder);
    QCOMPARE(QFileInfo(expectedFolder).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                                      | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
             QFile::Permissions());

    QCOMPARE(_secondStartExitCode(), 0);
    QVERIFY(_waitForLine(*m_first, "message Wake up!"));
    // The second start's message must reach the real first instance, with nothing connecting to a
    // planted socket.
    QVERIFY(!squatter.hasPendingConnections());
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
