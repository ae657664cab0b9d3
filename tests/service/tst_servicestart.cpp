#include "common/ConfigHandler.h"
#include "service/ProcessHandle.h"
#include "service/ServiceInstanceLock.h"
#include "service/ServiceLaunch.h"
#include "service/ServiceProcess.h"
#include "servicecontrol/ServiceControlExitCode.h"
#include "servicecontrol/ServiceStartNotice.h"
#include "tests/service/CpuQuotaGroup.h"
#include "tests/service/ServiceTestSupport.h"
#include "tests/service/StartersPlace.h"
#include "tests/support/TempEnvironment.h"
#include "tests/support/ThrowAwayAccount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <linux/capability.h>
#include <linux/keyctl.h>
#include <linux/mempolicy.h>
#include <sched.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Exit = ServiceControlExitCode;
using namespace ServiceTestSupport;

namespace {
const QString serviceName = QStringLiteral("Pylo Kestrum DB Service");
const QString localSystem = QStringLiteral("\\\\LocalSystem");
const QString logFileName = QStringLiteral("pylo-kestrum-db-service.log");

// A line of /proc/<pid>/status without its name: "Cpus_allowed_list:".
QByteArray statusLine(pid_t pid, const QByteArray &name)
{
    for (const QByteArray &line :
         readFile(QStringLiteral("/proc/%1/status").arg(pid)).split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).simplified();
    }
    return QByteArray();
}

QByteArray procFile(pid_t pid, const char *name)
{
    return readFile(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name))).trimmed();
}

// What a run of the tool takes on before it runs: `account` alone.
std::function<void()> asAccount(const ThrowAwayAccount &account)
{
    const uid_t uid = account.uid();
    const gid_t gid = account.gid();
    return [uid, gid] {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0
            || ::setresuid(uid, uid, uid) != 0)
            ::_exit(126);
    };
}

// How often the notice of a start under way is in `output`.
int noticesIn(const QByteArray &output)
{
    int notices = 0;
    for (const QByteArray &line : output.split('\n'))
        notices += ServiceStartNotice::find(QString::fromUtf8(line)) >= 0 ? 1 : 0;
    return notices;
}

}

// What a start of pylo-servicectl's plain back end gives the service: none
// of its starter's process state, and a wait that lasts while the service
// works.
class TestServiceStart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void serviceTakesNothingOfItsStarter();
    void scoreThatRootCannotUndoFailsTheStart();
    void startIsWaitedForWhileItWorks_data();
    void startIsWaitedForWhileItWorks();
    void processRunsTheProgramOnlyWhenTold();
    void interruptedStartStaysInSight_data();
    void interruptedStartStaysInSight();
    void startEndedBeforeItsProgramRunsLeavesNone_data();
    void startEndedBeforeItsProgramRunsLeavesNone();
    void runWaitingForAStartSaysSo();
    void endingServiceCountsAsRunning();
    void lastLinesAreThisStartsOnly_data();
    void lastLinesAreThisStartsOnly();
    void startOrStopWithoutRightsPointsToTheController_data();
    void startOrStopWithoutRightsPointsToTheController();
    void runThatWaitedThenFailsOnItsOwnSaysWhy();

private:
    int servicectl(const QStringList &arguments, QByteArray *output,
                   const std::function<void()> &starter = nullptr);
    void startInBackground(QProcess &process, const QString &readyFile);
    void startRun(QProcess &process);
    void startWaitingRun(QProcess &process, QByteArray &output);
    QString runningFile() const;
    QString installedCopyOf(const char *testProgramName);
    pid_t servicePid() const;

    std::unique_ptr<ThrowAwayAccount> m_service;
    // Another account than root's and the service's, whose runs of the
    // tool only ask or are refused: it owns nothing, so the functions
    // share it.
    std::unique_ptr<ThrowAwayAccount> m_other;
    std::unique_ptr<TempEnvironment> m_env;
    QString m_stateFolder;
    QProcessEnvironment m_environment;
};

void TestServiceStart::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("The clean start is root's: it starts the service under an account of its own");
    QVERIFY2(::getpid() == 1, "run as pid 1 of a PID namespace of its own, as CTest runs it");
    m_service = ThrowAwayAccount::forServices("PYLO_SERVICECTL_ACCOUNT");
    QVERIFY2(m_service && m_service->isValid(), qPrintable(m_service->errorText()));
    m_other = std::make_unique<ThrowAwayAccount>();
    QVERIFY2(m_other->isValid(), qPrintable(m_other->errorText()));
}

void TestServiceStart::cleanupTestCase()
{
    m_other.reset();
    m_service.reset();
}

void TestServiceStart::init()
{
    m_env = std::make_unique<TempEnvironment>();
    QVERIFY(m_env->isValid());
    // The service's account works and finds its program below it.
    QCOMPARE(::chmod(QFile::encodeName(m_env->root()).constData(), 0711), 0);
    m_stateFolder = m_env->root() + QStringLiteral("/state");
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(QStringLiteral("PYLO_SERVICECTL_STATE"), m_stateFolder);
}

void TestServiceStart::cleanup()
{
    const pid_t pid = servicePid();
    if (pid > 0)
        ::kill(pid, SIGKILL);
    QTRY_COMPARE(servicePid(), pid_t(0));
    m_env.reset();
}

int TestServiceStart::servicectl(const QStringList &arguments, QByteArray *output,
                                 const std::function<void()> &starter)
{
    QProcess process;
    process.setProcessEnvironment(m_environment);
    if (starter)
        process.setChildProcessModifier(starter);
    process.start(testProgram("service_servicectl_testprogram"), arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    *output = process.readAllStandardOutput() + process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString TestServiceStart::installedCopyOf(const char *testProgramName)
{
    const QString path = m_env->root() + QStringLiteral("/service");
    if (!QFile::copy(testProgram(testProgramName), path))
        return QString();
    QByteArray output;
    return servicectl({QStringLiteral("-i"), path, localSystem}, &output) == Exit::done ? path
                                                                                        : QString();
}

pid_t TestServiceStart::servicePid() const
{
    return ServiceInstanceLock::holder(m_stateFolder
                                       + QStringLiteral("/pylo-kestrum-db-service.pid"));
}

// Root's tool started from a process with a key in its session keyring, a
// high out-of-memory score, one CPU, a long timer slack, a memory policy
// and no address space randomisation: the service has none of it. It
// cannot find the key, owns a session keyring of its own, and runs as any
// process of this machine would.
void TestServiceStart::serviceTakesNothingOfItsStarter()
{
    QVERIFY(!installedCopyOf("service_startprobe").isEmpty());
    cpu_set_t own;
    QCOMPARE(::sched_getaffinity(0, sizeof own, &own), 0);
    int firstCpu = 0;
    while (!CPU_ISSET(firstCpu, &own))
        ++firstCpu;
    const bool keys = keysAvailable();
    QByteArray output;
    QCOMPARE(servicectl({serviceName, QStringLiteral("-s")}, &output,
                        [firstCpu, keys] { takeOnStartersPlace(firstCpu, keys); }),
             Exit::done);
    const pid_t pid = servicePid();
    QVERIFY2(pid > 0, output.constData());

    QCOMPARE(procFile(pid, "oom_score_adj"), QByteArray("0"));
    // Every CPU this test may use, at least: the service may get more (all
    // online ones the kernel allows) when this test runs narrowed itself.
    cpu_set_t service;
    QCOMPARE(::sched_getaffinity(pid, sizeof service, &service), 0);
    cpu_set_t both;
    CPU_AND(&both, &own, &service);
    QVERIFY2(CPU_EQUAL(&both, &own), statusLine(pid, "Cpus_allowed_list:").constData());
    QCOMPARE(procFile(pid, "timerslack_ns"), QByteArray("50000"));
    QCOMPARE(procFile(pid, "personality"), QByteArray("00000000"));
    const QByteArray log = readFile(m_stateFolder + QLatin1Char('/') + logFileName);
    if (keys) {
        QVERIFY2(log.contains("probe: key search: " + QByteArray(std::strerror(ENOKEY)) + '\n'),
                 log.constData());
        const QByteArray keyring =
            log.mid(log.indexOf("probe: session keyring: ")).split('\n').first();
        const QList<QByteArray> fields = keyring.mid(keyring.indexOf(": ") + 2).split(';');
        QCOMPARE(fields.value(1), QByteArray::number(m_service->uid()));
        QCOMPARE(fields.value(4), QByteArray("_ses"));
    }
    if (memoryPoliciesAvailable())
        QVERIFY2(log.contains("probe: memory policy: " + QByteArray::number(MPOL_DEFAULT) + '\n'),
                 log.constData());
    QCOMPARE(servicectl({serviceName, QStringLiteral("-t")}, &output), Exit::done);
}

// A score that a privileged starter raised, which root's tool cannot lower
// without CAP_SYS_RESOURCE (dropped from its bounding set, as a container
// may): the start is refused and says why, rather than a service that the
// out-of-memory killer ends first.
void TestServiceStart::scoreThatRootCannotUndoFailsTheStart()
{
    // Only a score written with CAP_SYS_RESOURCE is one that nobody without
    // it may lower.
    const qulonglong effective = statusLine(::getpid(), "CapEff:").toULongLong(nullptr, 16);
    if (!((effective >> CAP_SYS_RESOURCE) & 1))
        QSKIP("This test's root lacks CAP_SYS_RESOURCE: any score it sets, root's tool may lower");
    QVERIFY(!installedCopyOf("service_startprobe").isEmpty());
    QByteArray output;
    const int code = servicectl({serviceName, QStringLiteral("-s")}, &output, [] {
        const int oomScore = ::open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
        if (oomScore < 0 || ::write(oomScore, "700", 3) != 3
            || ::prctl(PR_CAPBSET_DROP, CAP_SYS_RESOURCE) != 0)
            ::_exit(125);
        ::close(oomScore);
    });
    QCOMPARE(code, Exit::failed);
    QVERIFY2(output.contains("cannot be given the normal out-of-memory score")
                 && output.contains("start it from a process whose oom_score_adj is 0"),
             output.constData());
    QCOMPARE(servicePid(), pid_t(0));
}

// Started with a tenth of a CPU, a service that works through its start
// (as on a large database) comes up however long it takes beyond the wait
// for a start that does no work; one that stops does not, nor one that
// works beyond the start's bound. Each says so in the log.
void TestServiceStart::startIsWaitedForWhileItWorks_data()
{
    QTest::addColumn<QByteArray>("program");
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QByteArray>("logLine");

    QTest::newRow("keeps working")
        << QByteArray("service_startprobe")
        << QStringList {QStringLiteral("PYLO_START_PROBE_WORK_MS=400")} << Exit::done
        << QByteArray("warning: The service reported running after ");
    QTest::newRow("stopped") << QByteArray("service_idleprogram")
                             << QStringList {QStringLiteral("PYLO_IDLE_SERVICE_STOPS=1")}
                             << Exit::failed
                             << QByteArray(
                                    "warning: The service did no work for 2000 ms (no CPU time, "
                                    "nothing read) before it reported running; the service "
                                    "was ended\n");
    QTest::newRow("works beyond the bound")
        << QByteArray("service_startprobe")
        << QStringList {QStringLiteral("PYLO_START_PROBE_WORK_MS=600000"),
                        QStringLiteral("PYLO_SERVICECTL_START_LIMIT_MS=4000")}
        << Exit::failed
        << QByteArray("warning: The service did not report running within 4000 ms, though it "
                      "kept working; the service was ended\n");
}

void TestServiceStart::startIsWaitedForWhileItWorks()
{
    QFETCH(QByteArray, program);
    QFETCH(QStringList, variables);
    QFETCH(int, expected);
    QFETCH(QByteArray, logLine);
    CpuQuotaGroup slow(10);
    if (!slow.isValid())
        QSKIP("No cgroup with a CPU quota can be made here (no writable cpu controller)");
    QVERIFY(!installedCopyOf(program.constData()).isEmpty());
    m_environment.insert(QStringLiteral("PYLO_SERVICECTL_START_MS"), QStringLiteral("2000"));
    for (const QString &variable : variables)
        m_environment.insert(variable.section(QLatin1Char('='), 0, 0),
                             variable.section(QLatin1Char('='), 1));
    const QByteArray procs = slow.procsPath();
    QByteArray output;
    const int code = servicectl({serviceName, QStringLiteral("-s")}, &output,
                                [procs] { enterCgroup(procs.constData()); });
    QVERIFY2(code == expected, output.constData());
    const QString log = m_stateFolder + QLatin1Char('/') + logFileName;
    QVERIFY2(readFile(log).contains(logLine), readFile(log).constData());
    if (expected == Exit::done) {
        QVERIFY(servicePid() > 0);
        QCOMPARE(servicectl({serviceName, QStringLiteral("-t")}, &output), Exit::done);
        return;
    }
    QVERIFY2(output.contains(logLine.mid(logLine.indexOf(':') + 2).trimmed() + "; see "
                             + QFile::encodeName(log)),
             output.constData());
    QCOMPARE(servicePid(), pid_t(0));
}

QString TestServiceStart::runningFile() const
{
    return m_stateFolder + QStringLiteral("/pylo-kestrum-db-service.running");
}

// Root's start of the probe, left waiting for the probe: the probe works
// until `readyFile` is there (or ten minutes of CPU time). Its start was
// published before the probe ran, which takes its pid file first thing.
void TestServiceStart::startInBackground(QProcess &process, const QString &readyFile)
{
    m_environment.insert(QStringLiteral("PYLO_START_PROBE_WORK_MS"), QStringLiteral("600000"));
    m_environment.insert(QStringLiteral("PYLO_START_PROBE_READY_FILE"), readyFile);
    startRun(process);
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(servicePid() > 0, 60000);
    QVERIFY(QFile::exists(runningFile()));
}

// Root's -s, left running.
void TestServiceStart::startRun(QProcess &process)
{
    process.setProcessEnvironment(m_environment);
    process.start(testProgram("service_servicectl_testprogram"),
                  {serviceName, QStringLiteral("-s")});
}

// Root's -s while another's start is under way, left waiting once it has
// said so; `output` gets what it printed.
void TestServiceStart::startWaitingRun(QProcess &process, QByteArray &output)
{
    startRun(process);
    QTRY_VERIFY_WITH_TIMEOUT((output += process.readAllStandardOutput(), noticesIn(output) == 1),
                             30000);
}

// The service's process is made and set up, then waits for its starter's
// word before it runs the program (its starter publishes it meanwhile):
// one whose starter ends first ends without running it.
void TestServiceStart::processRunsTheProgramOnlyWhenTold()
{
    const QString log = m_env->root() + QStringLiteral("/launch.log");
    const QString program = m_env->root() + QStringLiteral("/launched");
    QVERIFY(QFile::copy(testProgram("service_idleprogram"), program));
    for (const bool told : {false, true}) {
        const int logFd = ::open(QFile::encodeName(log).constData(),
                                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        QVERIFY(logFd >= 0);
        ProcessHandle process;
        {
            ServiceLaunch launch;
            launch.program = program;
            launch.workingDirectory = m_env->root();
            launch.asAccount = true;
            launch.uid = m_service->uid();
            launch.gid = m_service->gid();
            launch.environment = {QStringLiteral("PYLO_IDLE_SERVICE_SAYS=the program runs"),
                                  QStringLiteral("PYLO_IDLE_SERVICE_FAILS=1")};
            launch.logFd = logFd;
            QString error;
            const pid_t pid = launch.start(error);
            ::close(logFd);
            QVERIFY2(pid > 0, qPrintable(error));
            process = ProcessHandle(pid);
            QVERIFY(process.isOpen());
            QVERIFY(!process.waitEnded(0));
            if (told)
                QVERIFY2(launch.run(error), qPrintable(error));
        }
        QVERIFY(process.waitEnded(10000));
        QVERIFY2(readFile(log).contains("the program runs") == told, readFile(log).constData());
    }
}

// Root's tool ended while it waits for a slow start: the start it made stays
// in sight. Every account's query says it is under way, then running once
// it serves; a second start is refused and says a start is under way; a
// stop ends it, while it starts or once it serves, and an uninstall follows.
void TestServiceStart::interruptedStartStaysInSight_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("stopWhileStarting");
    QTest::newRow("SIGTERM") << int(SIGTERM) << false;
    QTest::newRow("SIGKILL") << int(SIGKILL) << false;
    QTest::newRow("SIGINT, stopped while starting") << int(SIGINT) << true;
    QTest::newRow("SIGKILL, stopped while starting") << int(SIGKILL) << true;
    QTest::newRow("SIGHUP, stopped while starting") << int(SIGHUP) << true;
}

void TestServiceStart::interruptedStartStaysInSight()
{
    QFETCH(int, signal);
    QFETCH(bool, stopWhileStarting);
    const ThrowAwayAccount &other = *m_other;
    QVERIFY(!installedCopyOf("service_startprobe").isEmpty());
    const QString readyFile = m_env->root() + QStringLiteral("/ready");
    QProcess starter;
    startInBackground(starter, readyFile);
    QCOMPARE(::kill(pid_t(starter.processId()), signal), 0);
    QVERIFY(starter.waitForFinished(30000));
    // Ended by the signal: the tool leaves the start to go on.
    QCOMPARE(starter.exitStatus(), QProcess::CrashExit);
    const QByteArray published = readFile(runningFile());

    const QStringList query {serviceName, QStringLiteral("-q")};
    QByteArray output;
    for (const std::function<void()> &account : {std::function<void()>(), asAccount(other)}) {
        output.clear();
        QCOMPARE(servicectl(query, &output, account), Exit::stateStopped);
        QVERIFY2(output.startsWith("starting\n") && noticesIn(output) == 1, output.constData());
    }
    QCOMPARE(servicectl({serviceName, QStringLiteral("-s")}, &output), Exit::startUnderWay);
    QVERIFY2(noticesIn(output) == 1
                 && output.contains("is under way already; no second one was started")
                 && !output.contains("last lines"),
             output.constData());
    QCOMPARE(readFile(runningFile()), published);

    if (!stopWhileStarting) {
        QVERIFY(writeFile(readyFile, QByteArray()));
        QTRY_COMPARE_WITH_TIMEOUT(servicectl(query, &output), Exit::stateRunning, 60000);
        QCOMPARE(servicectl(query, &output, asAccount(other)), Exit::stateRunning);
        QCOMPARE(readFile(runningFile()), published);
    }
    const pid_t pid = pid_t(published.split(' ').value(0).toInt());
    QVERIFY(ServiceProcess::isAlive(pid));
    QCOMPARE(servicectl({serviceName, QStringLiteral("-t")}, &output), Exit::done);
    QVERIFY(!ServiceProcess::isAlive(pid));
    for (const std::function<void()> &account : {std::function<void()>(), asAccount(other)}) {
        output.clear();
        QCOMPARE(servicectl(query, &output, account), Exit::stateStopped);
        QVERIFY2(output == "stopped\n", output.constData());
    }
    QCOMPARE(servicectl({serviceName, QStringLiteral("-u")}, &output), Exit::done);
    QCOMPARE(servicectl(query, &output), Exit::stateNotInstalled);
}

// Root's tool ended between publishing its start and letting the process
// run the program, by any signal: the process never runs the program, and
// the start it published is gone for every account, never a start under
// way; the next start starts the service.
void TestServiceStart::startEndedBeforeItsProgramRunsLeavesNone_data()
{
    QTest::addColumn<int>("signal");
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL})
        QTest::newRow(sigabbrev_np(signal)) << signal;
}

void TestServiceStart::startEndedBeforeItsProgramRunsLeavesNone()
{
    QFETCH(int, signal);
    const ThrowAwayAccount &other = *m_other;
    QVERIFY(!installedCopyOf("service_idleprogram").isEmpty());
    m_environment.insert(QStringLiteral("PYLO_IDLE_SERVICE_SAYS"), QStringLiteral("the program runs"));
    QProcess starter;
    QProcessEnvironment paused = m_environment;
    paused.insert(QStringLiteral("PYLO_SERVICECTL_STOP_BEFORE_RUN"), QStringLiteral("1"));
    starter.setProcessEnvironment(paused);
    starter.start(testProgram("service_servicectl_testprogram"),
                  {serviceName, QStringLiteral("-s")});
    QVERIFY(starter.waitForStarted());
    const pid_t tool = pid_t(starter.processId());
    // Stopped by itself (state T) once the start is published.
    QTRY_VERIFY_WITH_TIMEOUT(procFile(tool, "stat").split(' ').value(2) == "T", 30000);
    const pid_t published = pid_t(readFile(runningFile()).split(' ').value(0).toInt());
    QVERIFY(ServiceProcess::isAlive(published));
    QCOMPARE(::kill(tool, signal), 0);
    if (signal != SIGKILL)
        QCOMPARE(::kill(tool, SIGCONT), 0);
    QVERIFY(starter.waitForFinished(30000));
    QCOMPARE(starter.exitStatus(), QProcess::CrashExit);

    QTRY_VERIFY_WITH_TIMEOUT(!ServiceProcess::isAlive(published), 10000);
    QCOMPARE(servicePid(), pid_t(0));
    const QString log = m_stateFolder + QLatin1Char('/') + logFileName;
    QVERIFY2(!readFile(log).contains("the program runs"), readFile(log).constData());
    const QStringList query {serviceName, QStringLiteral("-q")};
    QByteArray output;
    for (const std::function<void()> &account : {std::function<void()>(), asAccount(other)}) {
        output.clear();
        QCOMPARE(servicectl(query, &output, account), Exit::stateStopped);
        QVERIFY2(output == "stopped\n", output.constData());
    }
    QCOMPARE(servicectl({serviceName, QStringLiteral("-s")}, &output), Exit::done);
    QVERIFY(servicePid() > 0);
    QVERIFY2(readFile(log).contains("the program runs"), readFile(log).constData());
    QCOMPARE(servicectl({serviceName, QStringLiteral("-t")}, &output), Exit::done);
}

// A run that waits while another's start is under way says so once, then
// finds the service that start brought up: refused, with no lines of the
// service's, since it started nothing.
void TestServiceStart::runWaitingForAStartSaysSo()
{
    QVERIFY(!installedCopyOf("service_startprobe").isEmpty());
    const QString readyFile = m_env->root() + QStringLiteral("/ready");
    QProcess first;
    startInBackground(first, readyFile);
    QProcess second;
    QByteArray output;
    startWaitingRun(second, output);
    QCOMPARE(noticesIn(output), 1);
    QVERIFY(writeFile(readyFile, QByteArray()));
    QVERIFY(first.waitForFinished(60000));
    QCOMPARE(first.exitCode(), Exit::done);
    QVERIFY(second.waitForFinished(60000));
    output += second.readAllStandardOutput() + second.readAllStandardError();
    QCOMPARE(second.exitCode(), Exit::failed);
    QVERIFY2(noticesIn(output) == 1 && output.contains("is already running")
                 && !output.contains("last lines"),
             output.constData());
    QCOMPARE(servicectl({serviceName, QStringLiteral("-t")}, &output), Exit::done);
}

// A service that let go of its lock as it ends, but has not ended yet, is
// still running for every account, never a start under way; once it has
// ended, the stop is done and it is stopped.
void TestServiceStart::endingServiceCountsAsRunning()
{
    const ThrowAwayAccount &other = *m_other;
    QVERIFY(!installedCopyOf("service_startprobe").isEmpty());
    const QString endFile = m_env->root() + QStringLiteral("/end");
    m_environment.insert(QStringLiteral("PYLO_START_PROBE_END_FILE"), endFile);
    QByteArray output;
    QCOMPARE(servicectl({serviceName, QStringLiteral("-s")}, &output), Exit::done);
    const pid_t pid = servicePid();
    QVERIFY(pid > 0);
    QProcess stop;
    stop.setProcessEnvironment(m_environment);
    stop.start(testProgram("service_servicectl_testprogram"), {serviceName, QStringLiteral("-t")});
    QTRY_COMPARE_WITH_TIMEOUT(servicePid(), pid_t(0), 30000);
    QVERIFY(ServiceProcess::isAlive(pid));
    const QStringList query {serviceName, QStringLiteral("-q")};
    for (const std::function<void()> &account : {std::function<void()>(), asAccount(other)}) {
        output.clear();
        QCOMPARE(servicectl(query, &output, account), Exit::stateRunning);
        QCOMPARE(output, QByteArray("running\n"));
    }
    QVERIFY(writeFile(endFile, QByteArray()));
    QVERIFY(stop.waitForFinished(30000));
    QCOMPARE(stop.exitCode(), Exit::done);
    QVERIFY(!ServiceProcess::isAlive(pid));
    for (const std::function<void()> &account : {std::function<void()>(), asAccount(other)})
        QCOMPARE(servicectl(query, &output, account), Exit::stateStopped);
}

// What a failed start shows of the log is what this start wrote, control
// characters escaped; a refusal that started nothing shows none.
void TestServiceStart::lastLinesAreThisStartsOnly_data()
{
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<bool>("startedBefore");
    QTest::addColumn<QByteArray>("shown");
    // Another program holds the service's port meanwhile.
    QTest::addColumn<bool>("portTaken");

    const QStringList noProgress {QStringLiteral("PYLO_IDLE_SERVICE_STOPS=1"),
                                  QStringLiteral("PYLO_SERVICECTL_START_MS=2000")};
    const QByteArray noWork("The service's last lines:\npylo-kestrum-db-service: warning: The service did "
                            "no work for 2000 ms");
    QTest::newRow("no progress after a start that was waited for") << noProgress << false << noWork << false;
    // The start ended the service: the port is not why it failed.
    QTest::newRow("no progress, the port taken") << noProgress << false << noWork << true;
    QTest::newRow("escape sequences")
        << QStringList {QStringLiteral("PYLO_IDLE_SERVICE_FAILS=1"),
                        QStringLiteral(
                            "PYLO_IDLE_SERVICE_SAYS=\x1b]0;owned\x07\x1b[2Jgone\u009b\x7f")}
        << false
        << QByteArray(
               "The service's last lines:\n\\x1b]0;owned\\x07\\x1b[2Jgone\\x9b\\x7f\ntold to fail")
        << false;
    QTest::newRow("already running") << QStringList() << true << QByteArray("is already running") << false;
}

void TestServiceStart::lastLinesAreThisStartsOnly()
{
    QFETCH(QStringList, variables);
    QFETCH(bool, startedBefore);
    QFETCH(QByteArray, shown);
    QFETCH(bool, portTaken);
    QVERIFY(!installedCopyOf("service_idleprogram").isEmpty());
    QTcpServer holder;
    if (portTaken) {
        QVERIFY(holder.listen(QHostAddress::AnyIPv4));
        QVERIFY(QDir().mkpath(QFileInfo(ConfigHandler::systemScopeIniPath()).path()));
        QVERIFY(writeFile(ConfigHandler::systemScopeIniPath(),
                          "[listener]\nport=" + QByteArray::number(holder.serverPort()) + "\n"));
    }
    QByteArray output;
    if (startedBefore)
        QCOMPARE(servicectl({serviceName, QStringLiteral("-s")}, &output), Exit::done);
    // What an earlier run left in the log.
    const QString log = m_stateFolder + QLatin1Char('/') + logFileName;
    const QByteArray earlier =
        "pylo-kestrum-db-service: warning: The service reported running after "
        "194397 ms; it was waited for while it kept working\n";
    QVERIFY(writeFile(log, readFile(log) + earlier));
    for (const QString &variable : variables)
        m_environment.insert(variable.section(QLatin1Char('='), 0, 0),
                             variable.section(QLatin1Char('='), 1));
    output.clear();
    QCOMPARE(servicectl({serviceName, QStringLiteral("-s")}, &output), Exit::failed);
    QVERIFY2(output.contains(shown) && !output.contains("194397") && !output.contains("taken by another program"),
             output.constData());
    QVERIFY2(!output.contains('\x1b') && !output.contains('\x07') && !output.contains("\u009b")
                 && !output.contains('\x7f'),
             output.constData());
    if (startedBefore)
        QVERIFY2(!output.contains("last lines"), output.constData());
}

// A desktop account's start or stop is refused for want of rights, and
// told where to get them.
void TestServiceStart::startOrStopWithoutRightsPointsToTheController_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("start") << QStringLiteral("-s")
                           << QByteArray("Starting the service needs administrator rights");
    QTest::newRow("stop") << QStringLiteral("-t")
                          << QByteArray("Stopping the service needs administrator rights");
}

void TestServiceStart::startOrStopWithoutRightsPointsToTheController()
{
    QFETCH(QString, option);
    QFETCH(QByteArray, text);
    const ThrowAwayAccount &desktop = *m_other;
    QVERIFY(!installedCopyOf("service_idleprogram").isEmpty());
    QByteArray output;
    QCOMPARE(servicectl({serviceName, option}, &output, asAccount(desktop)), Exit::notPermitted);
    QVERIFY2(output.contains(text + "; use the service controller (PyloDBServiceController)")
                 && !output.contains("write access"),
             output.constData());
    QCOMPARE(servicePid(), pid_t(0));
}

// A run that waits while another's start is under way, which then fails:
// this run starts the service itself, and its start fails for a cause of
// its own. It says so as any failed start does, with its own last lines,
// and exits 1, never as a refusal that started nothing.
void TestServiceStart::runThatWaitedThenFailsOnItsOwnSaysWhy()
{
    QVERIFY(!installedCopyOf("service_idleprogram").isEmpty());
    // Every start hangs before it is ready, and is ended after 2 s.
    m_environment.insert(QStringLiteral("PYLO_IDLE_SERVICE_STOPS"), QStringLiteral("1"));
    m_environment.insert(QStringLiteral("PYLO_SERVICECTL_START_MS"), QStringLiteral("2000"));
    QProcess first;
    startRun(first);
    QTRY_VERIFY_WITH_TIMEOUT(servicePid() > 0, 30000);
    QProcess second;
    QByteArray output;
    startWaitingRun(second, output);
    QCOMPARE(noticesIn(output), 1);
    QVERIFY(first.waitForFinished(60000));
    QCOMPARE(first.exitCode(), Exit::failed);
    QVERIFY(second.waitForFinished(60000));
    output += second.readAllStandardOutput() + second.readAllStandardError();
    QCOMPARE(second.exitCode(), Exit::failed);
    const QByteArray cause = "The service did no work for 2000 ms";
    QVERIFY2(noticesIn(output) == 1 && output.contains(cause)
                 && output.contains("The service's last lines:\npylo-kestrum-db-service: warning: "
                                    + cause)
                 && !output.contains("under way already"),
             output.constData());
    // Its last lines are its own start's: the first start's end is not among them.
    QCOMPARE(output.count(cause), 2);
    QCOMPARE(servicePid(), pid_t(0));
}

QTEST_GUILESS_MAIN(TestServiceStart)
#include "tst_servicestart.moc"
