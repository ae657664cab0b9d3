/*
 * Drives PlainServiceBackend through whole service lifecycles against a real instance of the test
 * program. Each test checks the back end's state, which process holds the pid file's lock, the log
 * file, and whether the listener answers over HTTPS. init() gives every test function fresh
 * temporary folders, a free port, a prepared listener certificate and a state folder named through
 * PYLO_TEST_STATE; backend() turns these into a configured back end. cleanup() kills whatever
 * process still holds the pid file's lock, so a failed check cannot leave an instance running into
 * the next test. Under root, initTestCase() makes a throw-away account that backend() writes into
 * each definition, so instances run under it rather than as root.
 */
#include "service/PlainServiceBackend.h"
#include "service/ServiceControlServer.h"
#include "service/ServiceInstanceLock.h"
#include "service/ServiceProcess.h"
#include "tests/service/ServiceTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ThrowAwayAccount.h"

#include <QProcess>
#include <QTcpServer>
#include <QtTest>

#include <csignal>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ServiceTestSupport;

class TestPlainBackend : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void lifecycle();
    void stalePidFileIsNotRunning();
    void uninstallStopsTheInstance();
    void instanceThatCannotListen();
    void stopWithoutInstance();
    void installNeedsAWritableStateFolder();
    void manualStartType();
    void rootMakesAMissingAccount();
    void madeAccountHasNoHomeNorShell();
    void startTimeOfAProcessWithAnOddName();

private:
    // Builds a fresh back end on the current test's folders each time it is called, so several
    // back ends in one test all see the same installed service; programPath lets a test point one
    // at a program that does not exist.
    std::unique_ptr<PlainServiceBackend> backend(const QString &programPath = testProgramPath());

    // Root runs the service under an account of its own: a throw-away one.
    std::unique_ptr<ThrowAwayAccount> m_account;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_stateDir;
    TestCertificate m_certificate;
    // Stays 0 until init() asks for a free port; the listener config, the HTTPS checks and
    // instanceThatCannotListen all share this one port.
    quint16 m_port = 0;
    // A path inside m_stateDir that init() names but does not create; the back end makes it, and
    // installNeedsAWritableStateFolder checks the case where it cannot.
    QString m_stateFolder;
};

void TestPlainBackend::initTestCase()
{
    // Non-root runs leave m_account null, so backend() leaves the definition's account unset and
    // instances run as the test's own user.
    if (::geteuid() != 0)
        return;
    m_account = std::make_unique<ThrowAwayAccount>();
    QVERIFY2(m_account->isValid(), qPrintable(m_account->errorText()));
}

void TestPlainBackend::cleanupTestCase()
{
    m_account.reset();
}

void TestPlainBackend::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_stateDir = std::make_unique<QTemporaryDir>();
    // freePort() signals failure with 0, hence the check before the port goes into the listener
    // config.
    m_port = ChildProcess::freePort();
    QVERIFY(m_port != 0);
    QVERIFY2(prepareListener(*m_dir, m_port, m_certificate), qPrintable(m_certificate.errorText()));
    // The service's account passes through to its pid file.
    QVERIFY(QFile::setPermissions(m_stateDir->path(), QFile::permissions(m_stateDir->path()) | QFile::ExeOther));
    // The state folder is a child of m_stateDir, and the ExeOther bit set just above lets another
    // account pass through m_stateDir to reach it.
    m_stateFolder = m_stateDir->filePath(QStringLiteral("state"));
    // Exported so that processes started from this test inherit the same state folder in their
    // environment.
    qputenv("PYLO_TEST_STATE", QFile::encodeName(m_stateFolder));
}

void TestPlainBackend::cleanup()
{
    // Never leave an instance behind, whatever failed.
    const pid_t pid = ServiceInstanceLock::holder(backend()->pidFilePath());
    // backend() is rebuilt only to learn the pid file path. holder() gives a positive pid only
    // while a process holds the lock, so a stale file with no holder kills nothing. SIGKILL ends
    // the instance without waiting for its shutdown.
    if (pid > 0)
        ::kill(pid, SIGKILL);
}

std::unique_ptr<PlainServiceBackend> TestPlainBackend::backend(const QString &programPath)
{
    ServiceDefinition definition = ServiceDefinition::database(programPath, m_dir->path());
    // Only the root run sets an account; the test program and m_dir as its folder come from
    // ServiceDefinition::database().
    if (m_account)
        definition.account = m_account->name();
    auto result = std::make_unique<PlainServiceBackend>(definition, m_stateFolder);
    result->setTimeouts(15000, 15000);
    // With /bin/false as the user-add program, any attempt to make an account fails; only the two
    // account tests, which set their own program, can make one.
    result->setUserAddProgram(QStringLiteral("/bin/false"));
    result->setPassedVariables(listenerVariables);
    return result;
}

void TestPlainBackend::lifecycle()
{
    auto service = backend();
    QCOMPARE(service->state(), ServiceState::NotInstalled);
    // Starting before installing is refused, and errorText() must say why.
    QVERIFY(!service->start());
    QVERIFY(service->errorText().contains(QStringLiteral("not installed")));

    QVERIFY2(service->install(ServiceStartType::Auto), qPrintable(service->errorText()));
    QCOMPARE(service->state(), ServiceState::Stopped);
    QCOMPARE(service->startType(), ServiceStartType::Auto);
    QVERIFY(!service->install(ServiceStartType::Auto));
    QVERIFY(service->errorText().contains(QStringLiteral("already installed")));

    // On a failed start the log is appended to the message, since the instance's own output
    // explains why it ended.
    QVERIFY2(service->start(), qPrintable(service->errorText() + QString::fromLocal8Bit(readFile(service->logFilePath()))));
    QCOMPARE(service->state(), ServiceState::Running);
    const pid_t pid = ServiceInstanceLock::holder(service->pidFilePath());
    // The lock must be held by a separate process, not by the test itself.
    QVERIFY(pid > 0 && pid != getpid());
    QCOMPARE(readFile(service->pidFilePath()).trimmed(), QByteArray::number(qint64(pid)));
    // A "pong" reply proves the instance listens on m_port with the prepared certificate.
    QCOMPARE(httpsGet(m_port, m_certificate.certFile()), QByteArray("pong"));
    QVERIFY(!service->start());
    QVERIFY(service->errorText().contains(QStringLiteral("already running")));

    // A user command reaches the running instance, which logs it; without a
    // syslog socket the line lands on its output, kept in the log file.
    QString error;
    // sendCommand is given the uid the instance runs under: the throw-away account's under root,
    // otherwise the test's own effective uid.
    const uid_t serviceUid = m_account ? m_account->uid() : ::geteuid();
    QVERIFY2(ServiceControlServer::sendCommand(service->controlSocketPath(), 5, serviceUid, error),
             qPrintable(error));
    // QTRY_VERIFY polls, because the instance logs the command some time after sendCommand
    // returns.
    QTRY_VERIFY(readFile(service->logFilePath())
                    .contains("pylo-kestrum-db-service: error: ServiceDaemon::processCommand5\n"));

    QVERIFY2(service->stop(), qPrintable(service->errorText()));
    QCOMPARE(service->state(), ServiceState::Stopped);
    // Stopped means the instance has ended: its last line is there.
    const QByteArray log = readFile(service->logFilePath());
    // indexOf gives -1 when the line is absent, so > 0 demands it; the shutdown line must come
    // after it.
    const int listenerStopped = log.indexOf("core: listener stopped");
    QVERIFY(listenerStopped > 0);
    QVERIFY(log.indexOf("core: shut down") > listenerStopped);
    QVERIFY(log.contains("main exit 0"));
    // After stop nothing answers on the port, and httpsGet returns a null array.
    QVERIFY(httpsGet(m_port, m_certificate.certFile()).isNull());

    QVERIFY2(service->uninstall(), qPrintable(service->errorText()));
    QCOMPARE(service->state(), ServiceState::NotInstalled);
    QVERIFY(!service->uninstall());
}

void TestPlainBackend::stalePidFileIsNotRunning()
{
    auto service = backend();
    QVERIFY(service->install(ServiceStartType::Manual));
    // A pid file naming a live process that holds no lock, as left by an
    // instance that died and a pid used again since.
    QFile pidFile(service->pidFilePath());
    QVERIFY(pidFile.open(QIODevice::WriteOnly));
    // The test's own pid names a live process that holds no lock. state() must therefore say
    // Stopped, and stop() must refuse rather than signal the test.
    pidFile.write(QByteArray::number(qint64(getpid())) + '\n');
    pidFile.close();
    QCOMPARE(service->state(), ServiceState::Stopped);
    QVERIFY(!service->stop());
    // The stale file does not block a start.
    QVERIFY2(service->start(), qPrintable(service->errorText()));
    QCOMPARE(service->state(), ServiceState::Running);
    QVERIFY(service->stop());
}

void TestPlainBackend::uninstallStopsTheInstance()
{
    auto service = backend();
    QVERIFY(service->install(ServiceStartType::Manual));
    QVERIFY(service->start());
    const pid_t pid = ServiceInstanceLock::holder(service->pidFilePath());
    QVERIFY(pid > 0);
    QVERIFY2(service->uninstall(), qPrintable(service->errorText()));
    // uninstall() waits for the instance to end, so its exit line is in the log without polling.
    QVERIFY(readFile(service->logFilePath()).contains("main exit 0"));
    QCOMPARE(service->state(), ServiceState::NotInstalled);
}

void TestPlainBackend::instanceThatCannotListen()
{
    QTcpServer taken;
    // Holding the port on localhost makes the instance's bind fail.
    QVERIFY(taken.listen(QHostAddress::LocalHost, m_port));
    auto service = backend();
    QVERIFY(service->install(ServiceStartType::Manual));
    QVERIFY(!service->start());
    QVERIFY(service->errorText().contains(QStringLiteral("ended while starting")));
    QCOMPARE(service->state(), ServiceState::Stopped);
    // The exit comes after the instance released its pid file; wait for
    // its last line.
    QTRY_VERIFY(readFile(service->logFilePath()).contains("main exit 1"));
    // The log shows the bind error with the port number, followed by an orderly shutdown.
    const QByteArray log = readFile(service->logFilePath());
    QVERIFY(log.contains("Cannot bind on port " + QByteArray::number(m_port) + ": "));
    QVERIFY(log.contains("core: shut down"));
}

void TestPlainBackend::stopWithoutInstance()
{
    auto service = backend();
    QVERIFY(service->install(ServiceStartType::Manual));
    QVERIFY(!service->stop());
    QVERIFY(service->errorText().contains(QStringLiteral("not running")));
}

void TestPlainBackend::installNeedsAWritableStateFolder()
{
    QFile blocker(m_dir->filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    PlainServiceBackend service(ServiceDefinition::database(testProgramPath(), m_dir->path()),
                                blocker.fileName() + QStringLiteral("/state"));
    service.setUserAddProgram(QStringLiteral("/bin/false"));
    // canInstall() reports the problem up front, and install() then refuses as well.
    QVERIFY(!service.canInstall());
    QVERIFY(service.errorText().contains(QStringLiteral("cannot be created")));
    QVERIFY(!service.install(ServiceStartType::Auto));
    QCOMPARE(service.state(), ServiceState::NotInstalled);
}

void TestPlainBackend::manualStartType()
{
    auto service = backend();
    // A back end for a missing program fails to install, and the failure leaves nothing that stops
    // the next back end's install.
    QVERIFY(!backend(m_dir->filePath(QStringLiteral("missing")))->install(ServiceStartType::Manual));
    QVERIFY(service->install(ServiceStartType::Manual));
    QCOMPARE(service->startType(), ServiceStartType::Manual);
}

// As the systemd unit does, root's install makes the service's account
// when it is missing.
void TestPlainBackend::rootMakesAMissingAccount()
{
    if (::geteuid() != 0)
        QSKIP("Only root's back end runs the service under an account of its own");
    const QString log = m_dir->filePath(QStringLiteral("useradd.log"));
    // The fake user-add program records its arguments in this file, compared below.
    qputenv("FAKE_SYSTEMCTL_LOG", QFile::encodeName(log));
    ServiceDefinition definition = ServiceDefinition::database(testProgramPath(), m_dir->path());
    definition.account = QStringLiteral("pylo-no-such-account");
    PlainServiceBackend service(definition, m_stateFolder);
    service.setUserAddProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/service_fakesystemctl"));
    QVERIFY2(service.install(ServiceStartType::Manual), qPrintable(service.errorText()));
    // The same home, one that does not exist, whichever folder the install
    // is made from.
    QCOMPARE(
        readFile(log),
        QByteArray("--system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "
                   "pylo-no-such-account\n"));
    // The fake made none: the start finds no account and runs nothing.
    QVERIFY(!service.start());
    // The start looks up the account, finds none and starts no instance, so no process holds the
    // lock.
    QVERIFY(service.errorText().contains(QStringLiteral("does not exist")));
    QCOMPARE(ServiceInstanceLock::holder(service.pidFilePath()), pid_t(0));
}

// The machine's useradd makes the account as asked: its home is one that
// does not exist, and it has no login shell.
void TestPlainBackend::madeAccountHasNoHomeNorShell()
{
    if (::geteuid() != 0)
        QSKIP("Only root's install makes the service's account");
    ServiceDefinition definition = ServiceDefinition::database(testProgramPath(), m_dir->path());
    // A random name keeps runs from colliding with an account already on the machine.
    definition.account = QStringLiteral("pylot%1").arg(QRandomGenerator::global()->bounded(1000000000));
    // The guard deletes the account even when a check below fails.
    const auto removeAccount = qScopeGuard([&definition] {
        QProcess::execute(QStringLiteral("userdel"), {definition.account});
    });
    PlainServiceBackend service(definition, m_stateFolder);
    QVERIFY2(service.install(ServiceStartType::Manual), qPrintable(service.errorText()));
    // The machine's account database must show the home and shell that were asked for.
    const passwd *entry = ::getpwnam(definition.account.toLocal8Bit().constData());
    QVERIFY(entry);
    QCOMPARE(QByteArray(entry->pw_dir), QByteArray("/nonexistent"));
    QCOMPARE(QByteArray(entry->pw_shell), QByteArray("/usr/sbin/nologin"));
    // The home was not to be created, so the folder must still be absent.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/nonexistent")));
}

// The start time comes after the process's name in /proc/<pid>/stat, and a
// process names itself as it likes, spaces and parentheses included: the
// name it takes does not change the start time read.
void TestPlainBackend::startTimeOfAProcessWithAnOddName()
{
    // go carries bytes from parent to child, and renamed carries them from child to parent.
    int go[2];
    int renamed[2];
    QCOMPARE(::pipe(go), 0);
    QCOMPARE(::pipe(renamed), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(go[1]);
        ::close(renamed[0]);
        char byte = 0;
        // The child waits for the parent's byte, renames itself and reports back. It then blocks
        // in a second read until the parent closes its write end of go, which ends the read and
        // lets the child exit.
        if (::read(go[0], &byte, 1) == 1 && ::prctl(PR_SET_NAME, "a) 1 2 (b", 0, 0, 0) == 0
            && ::write(renamed[1], &byte, 1) == 1) [[maybe_unused]]
            const ssize_t end = ::read(go[0], &byte, 1);
        ::_exit(0);
    }
    // Read before the rename, while the name is plain.
    const qint64 before = ServiceProcess::startTime(child);
    char byte = 1;
    // told is only checked after cleanup, so a failed exchange still closes the pipes and reaps
    // the child rather than leaving it blocked.
    const bool told = ::write(go[1], &byte, 1) == 1 && ::read(renamed[0], &byte, 1) == 1;
    // Captured while the child lives under its new name, to prove the odd name really appears in
    // the stat line.
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(child));
    const qint64 after = ServiceProcess::startTime(child);
    // Closing go[1], the last write end since the child closed its own, makes the child's blocking
    // read return so it exits; waitpid then reaps it.
    for (int fd : {go[0], go[1], renamed[0], renamed[1]})
        ::close(fd);
    ::waitpid(child, nullptr, 0);
    QVERIFY(told);
    QVERIFY2(stat.contains("(a) 1 2 (b)"), stat.constData());
    QVERIFY(before > 0);
    QCOMPARE(after, before);
    // Once the child is reaped its /proc entry is gone, and startTime() yields -1.
    QCOMPARE(ServiceProcess::startTime(child), qint64(-1));
}

QTEST_GUILESS_MAIN(TestPlainBackend)
#include "tst_plainbackend.moc"
