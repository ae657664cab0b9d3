/*
 * Runs the service test program as a separate process through its command-line switches. For each
 * run it checks the exit code, the merged output, the HTTPS answer on the port and the state a
 * PlainServiceBackend reports. Before every test function, init makes a fresh temporary working
 * folder, finds a free port with a prepared listener and certificate, and points the state, run
 * lock, public and system environment variables into temporary places, which every child inherits.
 * Tests that need a running service install it with -i and start it through controllersBackend, as
 * a controller would, so the later switches act on a live service. When initTestCase gets a
 * throw-away account, the service runs under it; tests needing root or that account skip
 * otherwise.
 */
#include "service/PlainServiceBackend.h"
#include "tests/service/ServiceTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ThrowAwayAccount.h"

#include <QProcess>
#include <QTcpServer>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace ServiceTestSupport;

// The service program's runs and switches, through the test program: the
// service layer around an HTTPS listener standing in for the server core.
class TestServiceDaemon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void servesUntilSignal_data();
    void servesUntilSignal();
    void takenPort_data();
    void takenPort();
    void refusedSwitches_data();
    void refusedSwitches();
    void help();
    void commandLineCycle();
    void commandsGoOnlyToTheService_data();
    void commandsGoOnlyToTheService();
    void installWithoutRights();
    void rootsChangingRunsTakeTheRunLock_data();
    void rootsChangingRunsTakeTheRunLock();
    void configurationPerRun_data();
    void configurationPerRun();
    void installStartTypeFromIni_data();
    void installStartTypeFromIni();

private:
    // Outcome of one child run: exitCode stays -1 when the child does not finish within the wait
    // or does not exit normally, so a hang or a crash never matches an expected 0 or 1.
    struct Run
    {
        int exitCode = -1;
        QByteArray output;
    };
    Run run(const QStringList &arguments);
    std::unique_ptr<PlainServiceBackend> controllersBackend() const;

    // Root runs the service under an account of its own: a throw-away one.
    std::unique_ptr<ThrowAwayAccount> m_account;
    // Working folder of every child run and of the backend, recreated by init before each test
    // function so no installation or state carries over.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Folder named by PYLO_TEST_RUN_LOCK, where rootsChangingRunsTakeTheRunLock opens the
    // service's lock file to hold it.
    std::unique_ptr<QTemporaryDir> m_lockDir;
    TestCertificate m_certificate;
    // Chosen per test by ChildProcess::freePort; init rejects 0 as no port found.
    quint16 m_port = 0;
    QString m_publicDir;
};

void TestServiceDaemon::initTestCase()
{
    // Null is allowed here, and then m_account stays empty and the service runs without an account
    // of its own; a non-null account must be valid or the whole case stops.
    m_account = ThrowAwayAccount::forServices("PYLO_TEST_ACCOUNT");
    if (m_account)
        QVERIFY2(m_account->isValid(), qPrintable(m_account->errorText()));
}

// Released once after all test functions, so every test shares the same account.
void TestServiceDaemon::cleanupTestCase() { m_account.reset(); }

void TestServiceDaemon::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_port = ChildProcess::freePort();
    QVERIFY(m_port != 0);
    QVERIFY2(prepareListener(*m_dir, m_port, m_certificate), qPrintable(m_certificate.errorText()));
    // The child inherits this path and controllersBackend builds its backend on the same file, so
    // a child's -v, -t or -u sees what the backend started.
    qputenv("PYLO_TEST_STATE", QFile::encodeName(m_dir->filePath(QStringLiteral("state"))));
    // Outside the working folder, which a start gives to the service's account.
    m_lockDir = std::make_unique<QTemporaryDir>();
    qputenv("PYLO_TEST_RUN_LOCK", QFile::encodeName(m_lockDir->path()));
    // PYLO_TEST_LOCK_MS set by rootsChangingRunsTakeTheRunLock is never unset there, so it is
    // cleared here before every test.
    qunsetenv("PYLO_TEST_LOCK_MS");
    m_publicDir = m_dir->filePath(QStringLiteral("public"));
    // Whatever the child looks up under PUBLIC or SystemRoot lies inside the temporary folder;
    // installStartTypeFromIni writes pylo_public.ini under m_publicDir.
    qputenv("PUBLIC", QFile::encodeName(m_publicDir));
    qputenv("SystemRoot", QFile::encodeName(m_dir->filePath(QStringLiteral("system"))));
}

// Waits up to 30 s for the child. On timeout it returns at once with exitCode -1 and no output; on
// a crash the output is kept but exitCode stays -1.
TestServiceDaemon::Run TestServiceDaemon::run(const QStringList &arguments)
{
    QProcess process;
    // Merged so one byte array holds every line in the order the child printed it.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(m_dir->path());
    process.start(testProgramPath(), arguments);
    Run result;
    if (!process.waitForFinished(30000))
        return result;
    result.output = process.readAll();
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    return result;
}

// The back end that starts the installed test program, as a controller
// would.
std::unique_ptr<PlainServiceBackend> TestServiceDaemon::controllersBackend() const
{
    // With a throw-away account the definition names it, so the started service runs as that
    // account.
    ServiceDefinition definition = ServiceDefinition::database(testProgramPath(), m_dir->path());
    if (m_account)
        definition.account = m_account->name();
    auto backend =
        std::make_unique<PlainServiceBackend>(definition, m_dir->filePath(QStringLiteral("state")));
    backend->setPassedVariables(listenerVariables);
    return backend;
}

void TestServiceDaemon::servesUntilSignal_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("signalNumber");
    // Each signal is tried in foreground mode (enable_debug) and as a service, with and without
    // -e; every row must end in a clean exit 0.
    QTest::newRow("foreground, SIGTERM") << QStringList{"enable_debug"} << int(SIGTERM);
    QTest::newRow("foreground, SIGINT") << QStringList{"enable_debug"} << int(SIGINT);
    QTest::newRow("service, SIGTERM") << QStringList{} << int(SIGTERM);
    QTest::newRow("service -e, SIGINT") << QStringList{"-e"} << int(SIGINT);
}

void TestServiceDaemon::servesUntilSignal()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, signalNumber);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(m_dir->path());
    process.start(testProgramPath(), arguments);
    QVERIFY(process.waitForStarted());
    // Readiness of another process: poll its port.
    QTRY_VERIFY_WITH_TIMEOUT(!httpsGet(m_port, m_certificate.certFile()).isNull()
                                 || process.state() == QProcess::NotRunning,
                             15000);
    // The poll above also ends when the child died, so a failed start shows up here as a wrong
    // answer instead of a timeout.
    QCOMPARE(httpsGet(m_port, m_certificate.certFile()), QByteArray("pong"));
    // kill on the child's pid lets the rows send SIGINT as well as SIGTERM.
    QCOMPARE(::kill(pid_t(process.processId()), signalNumber), 0);
    QVERIFY(process.waitForFinished(15000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QByteArray output = process.readAll();
    // indexOf returns -1 when absent, so > 0 requires the line to exist after some earlier output;
    // the next checks require the core shutdown after it and main's exit line last.
    const int listenerStopped = output.indexOf("core: listener stopped");
    QVERIFY2(listenerStopped > 0, output.constData());
    QVERIFY(output.indexOf("core: shut down") > listenerStopped);
    QVERIFY(output.endsWith("main exit 0\n"));
}

void TestServiceDaemon::takenPort_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("foreground, debug lines on") << QStringList{"enable_debug"};
    QTest::newRow("service") << QStringList{};
    QTest::newRow("service -e") << QStringList{"-e"};
}

// One line for one bind failure, with the port and the reason, whoever
// reads it.
void TestServiceDaemon::takenPort()
{
    QFETCH(QStringList, arguments);
    QTcpServer taken;
    // Holding the port on localhost makes the child's bind fail.
    QVERIFY(taken.listen(QHostAddress::LocalHost, m_port));
    const Run result = run(arguments);
    QCOMPARE(result.exitCode, 1);
    const QByteArray port = QByteArray::number(m_port);
    QByteArrayList aboutThePort;
    // With port 5000, every line containing "port 5000" counts, so a second report of the same
    // failure from another layer makes the size 2 and fails the check.
    for (const QByteArray &line : result.output.split('\n')) {
        if (line.contains("port " + port))
            aboutThePort << line;
    }
    QVERIFY2(aboutThePort.size() == 1, result.output.constData());
    QVERIFY2(aboutThePort.first().contains("HttpListener: Cannot bind on port " + port + ": ")
                 && aboutThePort.first().contains("in use"),
             result.output.constData());
    // The core is shut down on the way out.
    QVERIFY(result.output.contains("core: shut down\n"));
    QVERIFY(result.output.endsWith("main exit 1\n"));
}

void TestServiceDaemon::refusedSwitches_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("message");
    // -p and -r are refused for pausing. Valid switches are refused because init leaves no
    // installation: -c and -u report not installed, while -t reports not running.
    QTest::newRow("-p") << QStringList{"-p"} << QByteArray("cannot be paused");
    QTest::newRow("-pause") << QStringList{"-pause"} << QByteArray("cannot be paused");
    QTest::newRow("-r") << QStringList{"-r"} << QByteArray("cannot be paused");
    QTest::newRow("-resume") << QStringList{"-resume"} << QByteArray("cannot be paused");
    QTest::newRow("-c without code") << QStringList{"-c"} << QByteArray("needs a code");
    // 256 and "x" fail with the same message as a missing code.
    QTest::newRow("-c out of range") << QStringList{"-c", "256"} << QByteArray("needs a code");
    QTest::newRow("-c not a number") << QStringList{"-c", "x"} << QByteArray("needs a code");
    QTest::newRow("-c, not installed") << QStringList{"-c", "5"} << QByteArray("not installed");
    QTest::newRow("-t, not installed") << QStringList{"-t"} << QByteArray("not running");
    QTest::newRow("-u, not installed") << QStringList{"-u"} << QByteArray("not installed");
}

void TestServiceDaemon::refusedSwitches()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, message);
    const Run result = run(arguments);
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.output.contains(message), result.output.constData());
    // None of these refusals may start the core.
    QVERIFY(!result.output.contains("core: start"));
}

void TestServiceDaemon::help()
{
    // Both spellings must print the same usage line and exit 0 without starting the core.
    for (const QString &option : {QStringLiteral("-h"), QStringLiteral("-help")}) {
        const Run result = run({option});
        QCOMPARE(result.exitCode, 0);
        QVERIFY(result.output.contains("service_testprogram -[i|u|e|t|p|r|c|v|h]\n"));
        QVERIFY(!result.output.contains("core: start"));
    }
}

void TestServiceDaemon::commandLineCycle()
{
    // The steps run in order on one installation: query, install, refused command, start, query,
    // command, stop, uninstall.
    Run result = run({QStringLiteral("-v")});
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.output.contains("State: not installed\n"));

    result = run({QStringLiteral("-i")});
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.output.contains("The service \"Pylo Kestrum DB Service\" is installed."));
    // A second install of an already installed service fails with 1.
    QCOMPARE(run({QStringLiteral("-install")}).exitCode, 1);
    // Installed but not running: nobody takes the command.
    result = run({QStringLiteral("-c"), QStringLiteral("5")});
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.output.contains("does not take commands"), result.output.constData());

    // Started by the back end, as a controller would.
    const std::unique_ptr<PlainServiceBackend> started = controllersBackend();
    PlainServiceBackend &backend = *started;
    QVERIFY2(backend.start(), qPrintable(backend.errorText()));
    result = run({QStringLiteral("-verbose")});
    // Auto is what the install takes when no ini has been written.
    QVERIFY(result.output.contains("State: running\nStart type: Auto\n"));
    QCOMPARE(httpsGet(m_port, m_certificate.certFile()), QByteArray("pong"));

    QCOMPARE(run({QStringLiteral("-command"), QStringLiteral("7")}).exitCode, 0);
    // Polled, because the service logs the command after the -command run has already exited.
    QTRY_VERIFY(readFile(backend.logFilePath()).contains("ServiceDaemon::processCommand7\n"));

    result = run({QStringLiteral("-t")});
    QCOMPARE(result.exitCode, 0);
    // The state is checked right after -t returns, so -t must not return before the service has
    // stopped.
    QCOMPARE(backend.state(), ServiceState::Stopped);
    QVERIFY(readFile(backend.logFilePath()).endsWith("main exit 0\n"));

    QCOMPARE(run({QStringLiteral("-u")}).exitCode, 0);
    QCOMPARE(backend.state(), ServiceState::NotInstalled);
}

namespace {
// A socket of root's listening at `path`, which keeps whatever reaches it.
class RootListener
{
public:
    // Non-blocking so received() drains without waiting. bind fails when a file already exists at
    // path, which is why the test unlinks the control socket first.
    explicit RootListener(const QString &path)
        : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        m_listening = m_fd >= 0
                      && ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
                      && ::listen(m_fd, 8) == 0;
    }
    ~RootListener() { ::close(m_fd); }

    bool isListening() const { return m_listening; }

    // What the clients that connected meanwhile sent, all together.
    QByteArray received() const
    {
        QByteArray bytes;
        int client;
        while ((client = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
            char buffer[64];
            ssize_t size;
            while ((size = ::read(client, buffer, sizeof buffer)) > 0)
                bytes.append(buffer, size);
            ::close(client);
        }
        return bytes;
    }

private:
    int m_fd;
    bool m_listening = false;
};
}

void TestServiceDaemon::commandsGoOnlyToTheService_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("message");
    // Three things the account could leave at the control path: a symlink to root's socket, a hard
    // link to it, and root's own listening socket chowned to the account.
    QTest::newRow("a link to root's socket")
        << "link" << QByteArray("is not the service's control socket");
    QTest::newRow("root's socket, linked in")
        << "hard link" << QByteArray("is not the service's control socket");
    QTest::newRow("the account's socket file, root listening")
        << "listener" << QByteArray("is not the service (it runs as user 0");
}

// The service's account owns the folder of the control socket and may put
// anything at its path: root's -c talks only to a socket of the account's
// on which the account listens, and sends nothing anywhere else.
void TestServiceDaemon::commandsGoOnlyToTheService()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, message);
    // Without an account, -c would run as the service's own user, and there is nothing to refuse.
    if (!m_account)
        QSKIP("Only root's command goes to a service of another account");
    QCOMPARE(run({QStringLiteral("-i")}).exitCode, 0);
    const std::unique_ptr<PlainServiceBackend> started = controllersBackend();
    PlainServiceBackend &backend = *started;
    QVERIFY2(backend.start(), qPrintable(backend.errorText()));
    // Stops the started service on every way out of the test, failed checks included.
    const auto stop = qScopeGuard([&backend] { backend.stop(); });
    const QString control = backend.controlSocketPath();
    const QByteArray encoded = QFile::encodeName(control);
    QVERIFY(QFileInfo(control).exists());
    // Removing the service's socket frees its path for the replacement.
    QCOMPARE(::unlink(encoded.constData()), 0);
    const QString rootSocket =
        kind == QLatin1String("listener") ? control : m_dir->filePath(QStringLiteral("root.sock"));
    // For "listener", root binds at the control path itself; otherwise at root.sock in the working
    // folder, which the link then reaches.
    RootListener listener(rootSocket);
    QVERIFY(listener.isListening());
    if (kind == QLatin1String("link"))
        QVERIFY(QFile::link(rootSocket, control));
    else if (kind == QLatin1String("hard link"))
        QCOMPARE(::link(QFile::encodeName(rootSocket).constData(), encoded.constData()), 0);
    else
        QCOMPARE(::lchown(encoded.constData(), m_account->uid(), m_account->gid()), 0);

    const Run result = run({QStringLiteral("-c"), QStringLiteral("5")});
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.output.contains(message) && result.output.contains("nothing was sent"),
             result.output.constData());
    // Root's socket received nothing and the service logged no command, so the refusal happened
    // before anything was sent.
    QCOMPARE(listener.received(), QByteArray());
    QVERIFY(!readFile(backend.logFilePath()).contains("processCommand"));
}

void TestServiceDaemon::installWithoutRights()
{
    QFile blocker(m_dir->filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The state path lies under a plain file, so it cannot be created and -i must fail with its
    // reason.
    qputenv("PYLO_TEST_STATE", QFile::encodeName(blocker.fileName() + QStringLiteral("/state")));
    const Run result = run({QStringLiteral("-i")});
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.output.contains("Cannot install the service \"Pylo Kestrum DB Service\": "),
             result.output.constData());
}

void TestServiceDaemon::rootsChangingRunsTakeTheRunLock_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("-t") << "-t";
    QTest::newRow("-u") << "-u";
}

// Root's -t and -u take turns with pylo-servicectl's changing runs: while
// another run holds the lock they wait for it, at most as long as they may,
// and then give up saying why, leaving the service as it was. Once the lock
// is free they go ahead.
void TestServiceDaemon::rootsChangingRunsTakeTheRunLock()
{
    if (::geteuid() != 0)
        QSKIP("Only root's runs take the run lock");
    QFETCH(QString, option);
    QCOMPARE(run({QStringLiteral("-i")}).exitCode, 0);
    const std::unique_ptr<PlainServiceBackend> started = controllersBackend();
    PlainServiceBackend &backend = *started;
    QVERIFY2(backend.start(), qPrintable(backend.errorText()));

    // The same file name the program uses in the PYLO_TEST_RUN_LOCK folder, locked exclusively so
    // the child's -t or -u finds it held.
    const int lock = ::open(
        QFile::encodeName(m_lockDir->filePath(QStringLiteral("pylo-kestrum-db-service.lock")))
            .constData(),
        O_RDONLY | O_CLOEXEC);
    QVERIFY(lock >= 0);
    QCOMPARE(::flock(lock, LOCK_EX), 0);
    // Bounds the child's wait for the lock; init clears it again for later tests.
    qputenv("PYLO_TEST_LOCK_MS", "300");
    const Run blocked = run({option});
    ::close(lock);
    QCOMPARE(blocked.exitCode, 1);
    QVERIFY2(blocked.output.contains("Another run of pylo-servicectl or PyloDBService")
                 && blocked.output.contains("try again"),
             blocked.output.constData());
    // The refused run left the service running and answering.
    QCOMPARE(backend.state(), ServiceState::Running);
    QCOMPARE(httpsGet(m_port, m_certificate.certFile()), QByteArray("pong"));

    // With the lock released, the same switch now succeeds.
    const Run done = run({option});
    QVERIFY2(done.exitCode == 0, done.output.constData());
    QCOMPARE(backend.state(),
             option == QLatin1String("-u") ? ServiceState::NotInstalled : ServiceState::Stopped);
    QVERIFY(readFile(backend.logFilePath()).endsWith("main exit 0\n"));
}

void TestServiceDaemon::configurationPerRun_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("install");
    QTest::newRow("-i") << QStringList{"-i"} << true;
    QTest::newRow("-install") << QStringList{"-install"} << true;
    QTest::newRow("-u") << QStringList{"-u"} << false;
    QTest::newRow("-v") << QStringList{"-v"} << false;
    QTest::newRow("enable_debug second") << QStringList{"-v", "enable_debug"} << false;
}

// The install takes its start type from the public scope's ini; no switch
// opens a database, so none says where one is.
void TestServiceDaemon::configurationPerRun()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, install);
    // Each row runs once on an empty state, so -u and -v act on a service that is not installed.
    const Run result = run(arguments);
    // Every run, refused or not, must reach main's exit line.
    QVERIFY2(result.output.contains("main exit "), result.output.constData());
    QVERIFY2(!result.output.contains("DB file is located"), result.output.constData());
    // The shipped default of the start type.
    QCOMPARE(result.output.contains("pylo-kestrum-db-service: information: Install type: Auto\n"),
             install);
}

void TestServiceDaemon::installStartTypeFromIni_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("startType");
    QTest::newRow("Auto") << QByteArray("Auto") << QByteArray("Auto");
    // Matching is case-sensitive: "auto" is logged as written but installs as Manual.
    QTest::newRow("auto") << QByteArray("auto") << QByteArray("Manual");
    QTest::newRow("Manual") << QByteArray("Manual") << QByteArray("Manual");
}

void TestServiceDaemon::installStartTypeFromIni()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, startType);
    QVERIFY(QDir().mkpath(m_publicDir));
    QFile ini(m_publicDir + QStringLiteral("/pylo_public.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // Replaces the public scope's ini with a single [Daemon] section holding only the start type.
    ini.write("[Daemon]\nDaemonStartType=" + value + "\n");
    ini.close();
    const Run install = run({QStringLiteral("-i")});
    QCOMPARE(install.exitCode, 0);
    // The install line echoes the raw value, while -v shows the start type it became.
    QVERIFY(install.output.contains("information: Install type: " + value + "\n"));
    QVERIFY(run({QStringLiteral("-v")}).output.contains("Start type: " + startType + "\n"));
}

QTEST_GUILESS_MAIN(TestServiceDaemon)
#include "tst_servicedaemon.moc"
