/*
 * Runs the real pylo-servicectl as root the way pkexec would, with a throw-away caller account and
 * a throw-away service account, and attacks its copies of caller files. initTestCase needs root as
 * pid 1 of its own PID namespace, mounts a private tmpfs over the machine's state folder and makes
 * a root-only program folder under /run. init gives each test a fresh TempEnvironment whose public
 * folder the caller owns, and cleanup kills any instance left running before that environment
 * goes. servicectl() builds the reset environment and runs the tool, and copy() calls it with a
 * copy option on the public folder. copiesWhileTheSourceIsSwapped races a Swapper thread against
 * repeated copies and checks that root's own file neither reaches the system scope nor changes.
 */
#include "tests/service/ServiceCtlAttacksFixture.h"

#include "service/ServiceDefinition.h"
#include "service/ServiceInstanceLock.h"
#include "service/ServiceRunLock.h"
#include "servicecontrol/ServiceControlExitCode.h"
#include "tests/service/ServiceTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>

namespace Exit = ServiceControlExitCode;
using namespace ServiceTestSupport;

namespace {
// Copies per data row. The check after the loop needs the swapper to have swapped more times than
// this.
constexpr int kRounds = 100;

// Swaps two names back and forth (one atomic exchange each time) until
// stopped: what stands at a path changes under whoever opens it.
class Swapper
{
public:
    Swapper(const QString &a, const QString &b) : m_a(QFile::encodeName(a)), m_b(QFile::encodeName(b))
    {
        // Loops with no pause, so the swap can land at any moment of a copy. Only exchanges that
        // succeed are counted.
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                // RENAME_EXCHANGE swaps both entries in one step, so each path always names one of
                // the two and never nothing. A failed call is simply retried.
                if (::renameat2(AT_FDCWD, m_a.constData(), AT_FDCWD, m_b.constData(), RENAME_EXCHANGE) == 0)
                    ++m_swaps;
            }
        });
    }
    ~Swapper()
    {
        // Stops and joins before the names are destroyed, so the thread never reads freed members.
        // The two files may end up in either place.
        m_stop.store(true);
        m_thread.join();
    }
    int swaps() const { return m_swaps.load(); }

private:
    QByteArray m_a;
    QByteArray m_b;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_swaps{0};
    std::thread m_thread;
};
}

void ServiceCtlAttacksFixture::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("The attacks on pylo-servicectl need root: it runs as root under pkexec");
    // A fault may make root signal every process it can reach, and rows
    // mount file systems: only the test's own processes and mounts may be
    // there (see pylo_add_tests' PID_NAMESPACE).
    QVERIFY2(::getpid() == 1, "run as pid 1 of a PID namespace of its own, as CTest runs it");
    // The real program's runs take their run lock in the machine's state
    // folder, as every root run of it and of the service program on the
    // machine does: one that holds it (another checkout's tests, say)
    // would hold up a copy here. This mount namespace, CTest's, gets a
    // folder of its own there.
    const QByteArray machineState = QFile::encodeName(
        ServiceRunLock::defaultFolder(ServiceDefinition::database(QString(), QString())));
    QVERIFY(QDir().mkpath(QFile::decodeName(machineState)));
    // A 1 MiB tmpfs that only root can enter, seen only in this mount namespace. Any run lock held
    // on the machine's real folder stays out of reach of these runs.
    QCOMPARE(::mount("pylo-test", machineState.constData(), "tmpfs", 0, "size=1m,mode=0700"), 0);
    m_caller = std::make_unique<ThrowAwayAccount>();
    m_service = std::make_unique<ThrowAwayAccount>();
    QVERIFY2(m_caller->isValid(), qPrintable(m_caller->errorText()));
    QVERIFY2(m_service->isValid(), qPrintable(m_service->errorText()));
    QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    // Programs may be registered only below folders that nobody but root
    // can change, all the way up: not below /tmp.
    m_programRoot = std::make_unique<QTemporaryDir>(QStringLiteral("/run/pylo-servicectl-test-XXXXXX"));
    QVERIFY2(m_programRoot->isValid(), "no folder of root's in /run");
    QVERIFY(QFile::setPermissions(m_programRoot->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                             | QFile::ReadGroup | QFile::ExeGroup
                                                             | QFile::ReadOther | QFile::ExeOther));
}

void ServiceCtlAttacksFixture::cleanupTestCase()
{
    curl_global_cleanup();
    m_programRoot.reset();
    m_service.reset();
    m_caller.reset();
}

void ServiceCtlAttacksFixture::init()
{
    m_env = std::make_unique<TempEnvironment>();
    QVERIFY(m_env->isValid());
    // The service's account works below it.
    QCOMPARE(::chmod(QFile::encodeName(m_env->root()).constData(), 0711), 0);
    m_stateFolder = m_env->root() + QStringLiteral("/state");
    giveToCaller(m_env->publicDir());
    QVERIFY(QDir().mkpath(callerPath(QStringLiteral("home"))));
    giveToCaller(callerPath(QStringLiteral("home")));
    // Extras and a starter set by one test must not carry over into the next.
    m_callerEnvironment = QProcessEnvironment();
    m_starter = nullptr;
}

void ServiceCtlAttacksFixture::cleanup()
{
    // The pid file lies in the state folder under m_env's root. Waiting for its holder to read 0
    // before the reset keeps a live instance from outliving its folder.
    const pid_t pid = servicePid();
    if (pid > 0)
        ::kill(pid, SIGKILL);
    QTRY_COMPARE(servicePid(), pid_t(0));
    m_env.reset();
}

pid_t ServiceCtlAttacksFixture::servicePid() const
{
    return ServiceInstanceLock::holder(m_stateFolder + QStringLiteral("/pylo-kestrum-db-service.pid"));
}

// As pkexec runs a program: the environment reset, the asking user in
// PKEXEC_UID.
int ServiceCtlAttacksFixture::servicectl(const QString &program, const QStringList &arguments,
                                      QByteArray *output, const QString &account,
                                      const ThrowAwayAccount *asUser)
{
    // Starts empty rather than from the system environment, as pkexec resets it.
    // m_callerEnvironment goes in last, so a test can override any of these keys.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    environment.insert(QStringLiteral("PKEXEC_UID"), QString::number(m_caller->uid()));
    environment.insert(QStringLiteral("SystemRoot"), m_env->systemRoot());
    environment.insert(QStringLiteral("PYLO_SERVICECTL_STATE"), m_stateFolder);
    // An empty account means the fixture's throw-away service account.
    environment.insert(QStringLiteral("PYLO_SERVICECTL_ACCOUNT"), account.isEmpty() ? m_service->name() : account);
    environment.insert(QStringLiteral("PYLO_SERVICECTL_STRICT"), QStringLiteral("1"));
    environment.insert(m_callerEnvironment);
    QProcess process;
    process.setProcessEnvironment(environment);
    if (asUser) {
        const uid_t uid = asUser->uid();
        const gid_t gid = asUser->gid();
        // Drops to asUser in the child before the tool runs. Exit 126 marks a failed switch.
        // Otherwise, when a starter is set, it runs in root's child instead.
        process.setChildProcessModifier([uid, gid] {
            if (!becomeUser(uid, gid))
                ::_exit(126);
        });
    } else if (m_starter) {
        process.setChildProcessModifier(m_starter);
    }
    process.start(program, arguments);
    // Returns -1 on a 20 s timeout or on an abnormal end, so a hang or a crash never counts as
    // done or failed.
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = process.readAllStandardOutput() + process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

int ServiceCtlAttacksFixture::copy(const QString &option, QByteArray *output)
{
    return servicectl(realServicectl, {option, m_env->publicDir()}, output);
}

QString ServiceCtlAttacksFixture::callerPath(const QString &relative) const
{
    return m_env->publicDir() + QLatin1Char('/') + relative;
}

void ServiceCtlAttacksFixture::giveToCaller(const QString &path)
{
    // lchown changes a symlink itself, not its target. Giving the caller the link to root's file
    // must leave that file's owner alone.
    QCOMPARE(::lchown(QFile::encodeName(path).constData(), m_caller->uid(), m_caller->gid()), 0);
}

void ServiceCtlAttacksFixture::writeCallerFile(const QString &relative, const QByteArray &content)
{
    QVERIFY(writeFile(callerPath(relative), content));
    giveToCaller(callerPath(relative));
}

QString ServiceCtlAttacksFixture::systemScope(const QString &name) const
{
    return m_env->systemRoot() + QStringLiteral("/System32/Pylo/Kestrum_DB_Server/") + name;
}

void ServiceCtlAttacksFixture::addSwapColumns()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("fifo");
}

void ServiceCtlAttacksFixture::copiesWhileTheSourceIsSwapped()
{
    QFETCH(QString, option);
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(bool, fifo);
    const QByteArray marker = "ROOT-ONLY-4f1c";
    const QByteArray callerContent = source.endsWith(QLatin1String(".ini")) ? publicIni() : QByteArray("the caller's database");
    writeCallerFile(source, callerContent);
    // The database copy needs the caller's ini beside it.
    if (source == QLatin1String("data.db"))
        writeCallerFile(QStringLiteral("pylo_public.ini"), publicIni());
    // Root's file, tempting: a complete ini (or a database) with a secret.
    const QString rootFile = m_env->root() + QStringLiteral("/root-only");
    QVERIFY(writeFile(rootFile, publicIni(8123, "[Secret]\nvalue=" + marker + "\n")));
    QVERIFY(QFile::setPermissions(rootFile, QFile::ReadOwner | QFile::WriteOwner));
    // Checked at the end together with the content, to show that root's file was never written.
    const QDateTime rootFileTime = QFileInfo(rootFile).lastModified();
    const QString other = callerPath(QStringLiteral("other"));
    // A FIFO tempts the copy to block on open. A copy that hangs hits servicectl's timeout,
    // returns -1 and fails the check inside the loop.
    if (fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(other).constData(), 0600), 0);
    else
        QVERIFY(QFile::link(rootFile, other));
    giveToCaller(other);

    int copied = 0;
    int refused = 0;
    {
        const Swapper swapper(callerPath(source), other);
        for (int round = 0; round < kRounds; ++round) {
            // Cleared each round, so a file left by an earlier round is never taken for this
            // round's result.
            QFile::remove(systemScope(target));
            QByteArray output;
            const int code = copy(option, &output);
            QVERIFY2(code == Exit::done || code == Exit::failed, output.constData());
            (code == Exit::done ? copied : refused) += 1;
            QVERIFY2(!readFile(systemScope(target)).contains(marker), "root copied its own file for the caller");
        }
        // Proves the race really ran: more than one swap per copy on average.
        QVERIFY(swapper.swaps() > kRounds);
    }
    qDebug() << option << source << (fifo ? "FIFO" : "link") << ": copied" << copied << "refused" << refused;
    // Both outcomes are required. A row in which every copy saw the same file did not exercise the
    // swap.
    QVERIFY(copied > 0 && refused > 0);
    QCOMPARE(readFile(rootFile), publicIni(8123, "[Secret]\nvalue=" + marker + "\n"));
    QCOMPARE(QFileInfo(rootFile).lastModified(), rootFileTime);
}
