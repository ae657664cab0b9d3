#include "controller/ServiceControlHelper.h"
#include "controller/ShellExecuteExHelper.h"
#include "common/ConfigHandler.h"
#include "common/SystemSettings.h"
#include "service/ServiceInstanceLock.h"
#include "servicecontrol/ServiceControlExitCode.h"
#include "tests/controller/StartUnderWayStandIn.h"
#include "tests/support/TempEnvironment.h"
#include "tests/support/ThrowAwayAccount.h"

#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>

namespace {
const QString serviceName = QStringLiteral("Pylo Kestrum DB Service");
const QString servicectl = QStringLiteral(PYLO_SERVICECTL_TEST);
const QString idleProgram = QStringLiteral(PYLO_IDLE_SERVICE);
const QString refusingPkexec = QStringLiteral(PYLO_REFUSING_PKEXEC);
}

class TestServiceControlHelper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void commandArguments_data();
    void commandArguments();
    void changesRunBehindTheElevationProgram_data();
    void changesRunBehindTheElevationProgram();
    void missingControlProgram();
    void waitedCommandThatHangsIsKilled();
    void commandsThatNeverWait();
    void stateChangedOnlyOnAChange();
    void aWaitedQueryIsTheKnownState();
    void refusedElevationIsAFailedCommand();
    void missingElevationIsAFailedCommand();
    void copyIntoTheSystemScope();
    void aWaitedQueryReportsAChange();
    void startUnderWayIsReported();
    void launcherRunsOneProgramAtATime();
    void shellExecuteAndWaitGivesTheExitCode();
    void startThatWaitedThenFailedIsAFailedCommand();
    void startOutlivesTheHelper();

private:
    std::unique_ptr<ServiceControlHelper> helper();
    QString _controlCopy(const QString &program, const QString &name);
    void _installHangingService(ServiceControlHelper &control);

    // Root runs the service under an account of its own: a throw-away one.
    std::unique_ptr<ThrowAwayAccount> m_account;
    std::unique_ptr<TempEnvironment> m_env;
    QString m_stateFolder;
    // The control programs, as root in a folder only root can change
    // (root runs no other); the test builds themselves otherwise.
    std::unique_ptr<QTemporaryDir> m_programRoot;
    QString m_servicectl;
    QString m_idleControl;
};

void TestServiceControlHelper::initTestCase()
{
    m_account = ThrowAwayAccount::forServices("PYLO_SERVICECTL_ACCOUNT");
    if (m_account)
        QVERIFY2(m_account->isValid(), qPrintable(m_account->errorText()));
    if (::geteuid() == 0) {
        m_programRoot = std::make_unique<QTemporaryDir>(QStringLiteral("/run/pylo-controller-test-XXXXXX"));
        QVERIFY2(m_programRoot->isValid(), "no folder of root's in /run");
        QCOMPARE(::chmod(QFile::encodeName(m_programRoot->path()).constData(), 0755), 0);
    }
    m_servicectl = _controlCopy(servicectl, QStringLiteral("pylo-servicectl"));
    m_idleControl = _controlCopy(idleProgram, QStringLiteral("idle"));
    QVERIFY(!m_servicectl.isEmpty() && !m_idleControl.isEmpty());
}

QString TestServiceControlHelper::_controlCopy(const QString &program, const QString &name)
{
    if (!m_programRoot)
        return program;
    const QString copy = m_programRoot->filePath(name);
    if (!QFile::copy(program, copy) || ::chmod(QFile::encodeName(copy).constData(), 0755) != 0)
        return QString();
    return copy;
}

void TestServiceControlHelper::cleanupTestCase()
{
    m_programRoot.reset();
    m_account.reset();
}

void TestServiceControlHelper::init()
{
    m_env = std::make_unique<TempEnvironment>();
    QVERIFY(m_env->isValid());
    // The service's account finds its program and works below it.
    QCOMPARE(::chmod(QFile::encodeName(m_env->root()).constData(), 0711), 0);
    m_stateFolder = m_env->root() + QStringLiteral("/state");
    m_env->setVariable("PYLO_SERVICECTL_STATE", QFile::encodeName(m_stateFolder));
}

void TestServiceControlHelper::cleanup()
{
    const pid_t pid = ServiceInstanceLock::holder(m_stateFolder + QStringLiteral("/pylo-kestrum-db-service.pid"));
    if (pid > 0)
        ::kill(pid, SIGKILL);
    m_env.reset();
}

// A helper on the test build of pylo-servicectl that runs every command
// directly; nothing is queried or polled before init().
std::unique_ptr<ServiceControlHelper> TestServiceControlHelper::helper()
{
    auto result = std::make_unique<ServiceControlHelper>();
    result->setControlProgram(m_servicectl);
    result->setElevationProgram(QString());
    result->setTimeLimit(30000);
    return result;
}

void TestServiceControlHelper::commandArguments_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("expected");
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("PyloDBService"));
    QTest::newRow("start") << 0 << QStringList{serviceName, "-s"};
    QTest::newRow("stop") << 1 << QStringList{serviceName, "-t"};
    QTest::newRow("resume") << 2 << QStringList{serviceName, "-r"};
    QTest::newRow("pause") << 3 << QStringList{serviceName, "-p"};
    QTest::newRow("state") << 4 << QStringList{serviceName, "-q"};
    QTest::newRow("start type") << 5 << QStringList{serviceName, "-qt"};
    QTest::newRow("install") << 6 << QStringList{"-i", program, "\\\\LocalSystem"};
    QTest::newRow("uninstall") << 7 << QStringList{serviceName, "-u"};
    QTest::newRow("unknown") << 8 << QStringList();
    QTest::newRow("negative") << -1 << QStringList();
}

void TestServiceControlHelper::commandArguments()
{
    QFETCH(int, code);
    QFETCH(QStringList, expected);
    ServiceControlHelper control;
    control.setControlProgram(QStringLiteral("/nonexistent/pylo-servicectl"));
    control.init(serviceName, QStringLiteral("PyloDBService"));
    QCOMPARE(control.commandArguments(code), expected);
}

void TestServiceControlHelper::changesRunBehindTheElevationProgram_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("elevated");
    QTest::newRow("start") << 0 << true;
    QTest::newRow("stop") << 1 << true;
    QTest::newRow("resume") << 2 << false;
    QTest::newRow("pause") << 3 << false;
    QTest::newRow("state") << 4 << false;
    QTest::newRow("start type") << 5 << false;
    QTest::newRow("install") << 6 << true;
    QTest::newRow("uninstall") << 7 << true;
}

void TestServiceControlHelper::changesRunBehindTheElevationProgram()
{
    QFETCH(int, code);
    QFETCH(bool, elevated);
    auto control = helper();
    control->setElevationProgram(QStringLiteral("/usr/bin/pkexec"));
    const QStringList direct = QStringList{m_servicectl} + control->commandArguments(code);
    QCOMPARE(control->commandLine(code), elevated ? QStringList{"/usr/bin/pkexec"} + direct : direct);
    // As root nothing is elevated.
    control->setElevationProgram(QString());
    QCOMPARE(control->commandLine(code), direct);
}

void TestServiceControlHelper::missingControlProgram()
{
    ServiceControlHelper control;
    control.setControlProgram(m_env->root() + QStringLiteral("/pylo-servicectl"));
    QSignalSpy changes(&control, &ServiceControlHelper::stateChanged);
    control.init(serviceName, QStringLiteral("PyloDBService"));
    QVERIFY(!control.isCommandAvailable());
    QVERIFY(!control.isPolling());
    for (int code = 0; code <= 8; ++code) {
        QCOMPARE(control.exec(code, false), -1);
        QCOMPARE(control.exec(code, true), -1);
    }
    QVERIFY(control.errorText().contains(QStringLiteral("not found")));
    QCOMPARE(control.currentState(), 0);
    QCOMPARE(changes.count(), 0);
}

void TestServiceControlHelper::waitedCommandThatHangsIsKilled()
{
    auto control = helper();
    control->setControlProgram(m_idleControl);
    control->setTimeLimit(300);
    QCOMPARE(control->exec(4, true), -1);
    QVERIFY(control->errorText().contains(QStringLiteral("did not finish")));
}

void TestServiceControlHelper::commandsThatNeverWait()
{
    auto control = helper();
    // A program that never ends: a command that waited would hit the limit.
    control->setControlProgram(m_idleControl);
    control->setTimeLimit(60000);
    QCOMPARE(control->exec(1, true), 0);
    QCOMPARE(control->exec(0, true), 0);
    QCOMPARE(control->exec(8, false), -1);
}

void TestServiceControlHelper::stateChangedOnlyOnAChange()
{
    const QString program = m_env->root() + QStringLiteral("/PyloDBService");
    QVERIFY(QFile::copy(idleProgram, program));
    auto control = helper();
    QSignalSpy changes(control.get(), &ServiceControlHelper::stateChanged);
    // Not installed at first: the first query changes nothing.
    control->init(serviceName, program);
    QVERIFY(control->isPolling());
    QCOMPARE(changes.count(), 0);

    QCOMPARE(control->exec(6, true), 0);
    QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 1, 20000);
    QCOMPARE(control->exec(0, false), 0);
    QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 2, 20000);
    QCOMPARE(control->exec(4, true), 2);
    QCOMPARE(control->exec(1, false), 0);
    QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 3, 20000);
    QCOMPARE(control->exec(7, false), 0);
    QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 4, 20000);
    QCOMPARE(control->currentState(), 0);

    QList<int> states;
    for (const QList<QVariant> &change : changes)
        states << change.at(0).toInt();
    QCOMPARE(states, (QList<int>{1, 2, 1, 0}));
}

// The panel acts on its own queries; the poll must compare against what
// they found, or the service going away after a state only the panel saw
// would look unchanged to the poll and never be reported.
void TestServiceControlHelper::aWaitedQueryIsTheKnownState()
{
    const QString program = m_env->root() + QStringLiteral("/PyloDBService");
    QVERIFY(QFile::copy(idleProgram, program));
    auto control = helper();
    control->init(serviceName, program);
    QCOMPARE(control->currentState(), 0);
    QSignalSpy changes(control.get(), &ServiceControlHelper::stateChanged);
    QCOMPARE(control->exec(6, true), 0);
    QCOMPARE(control->exec(4, true), 1);
    QCOMPARE(control->currentState(), 1);

    QCOMPARE(control->exec(7, false), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!changes.isEmpty() && changes.last().first().toInt() == 0, 20000);
    QCOMPARE(control->currentState(), 0);
}

void TestServiceControlHelper::refusedElevationIsAFailedCommand()
{
    auto control = helper();
    control->setElevationProgram(refusingPkexec);
    control->init(serviceName, idleProgram);
    QCOMPARE(control->exec(6, true), 1);
    QVERIFY(control->errorText().contains(QStringLiteral("Administrator rights were refused")));
    QCOMPARE(control->apply(), 1);
    QVERIFY(control->errorText().contains(QStringLiteral("Administrator rights were refused")));

    QSignalSpy failures(control.get(), &ServiceControlHelper::commandFailed);
    QCOMPARE(control->exec(0, false), 0);
    QVERIFY(failures.wait(20000));
    QCOMPARE(failures.at(0).at(0).toInt(), 0);
    QVERIFY(failures.at(0).at(1).toString().contains(QStringLiteral("Administrator rights were refused")));
    // Queries need no rights and still run.
    QCOMPARE(control->exec(4, true), 0);
}

void TestServiceControlHelper::missingElevationIsAFailedCommand()
{
    auto control = helper();
    control->setElevationProgram(m_env->root() + QStringLiteral("/pkexec"));
    control->init(serviceName, idleProgram);
    QCOMPARE(control->exec(0, false), -1);
    QVERIFY(control->errorText().contains(QStringLiteral("administrator rights")));
    QCOMPARE(control->exec(6, true), -1);
    QCOMPARE(control->copyIniToSystemScope(), -1);
    QCOMPARE(control->setUp(true), -1);
    QCOMPARE(control->apply(), -1);
}

void TestServiceControlHelper::copyIntoTheSystemScope()
{
    {
        QSettings ini(m_env->publicDir() + QStringLiteral("/pylo_public.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("listener/port"), 8765);
    }
    auto control = helper();
    // The secrets the service needs are made by the user first.
    QCOMPARE(control->copyIniToSystemScope(), 1);
    QVERIFY2(control->errorText().contains(QStringLiteral("System/PrivateUserPassword")),
             qPrintable(control->errorText()));
    QVERIFY(!SystemSettings::privateUserPassword().isEmpty());
    QVERIFY(!SystemSettings::directoryUserPassword().isEmpty());
    QVERIFY(!SystemSettings::credentialSalt().isEmpty());
    QCOMPARE(control->copyIniToSystemScope(), 0);
    const QSettings copy(ConfigHandler::systemScopeIniPath(), QSettings::IniFormat);
    QCOMPARE(copy.value(QStringLiteral("listener/port")).toInt(), 8765);
    // Without a public database and without an install there is nothing more to do.
    QCOMPARE(control->setUp(false), 0);
    QVERIFY(!QFile::exists(QFileInfo(ConfigHandler::systemScopeIniPath()).path() + QStringLiteral("/data.db")));
    QVERIFY(!QFile::exists(m_stateFolder + QStringLiteral("/pylo-kestrum-db-service.registration")));
}

// A state a waited query learns is reported like one the poll finds.
void TestServiceControlHelper::aWaitedQueryReportsAChange()
{
    const QString program = m_env->root() + QStringLiteral("/PyloDBService");
    QVERIFY(QFile::copy(idleProgram, program));
    auto control = helper();
    QSignalSpy changes(control.get(), &ServiceControlHelper::stateChanged);
    control->init(serviceName, program);
    QCOMPARE(changes.count(), 0);
    QCOMPARE(control->exec(ServiceCommand::Install, true), 0);
    // Whether the poll or the query learns it first, it is reported once.
    QCOMPARE(control->exec(ServiceCommand::QueryState, true), 1);
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.at(0).at(0).toInt(), 1);
    QCOMPARE(control->exec(ServiceCommand::QueryState, true), 1);
    QCOMPARE(changes.count(), 1);
}

// A start under way leaves the service stopped: the poll and a waited query
// report it beside the state, until it is over. A start of the helper's own
// that finds one under way is no failed command: it reports the start.
void TestServiceControlHelper::startUnderWayIsReported()
{
    const QString program = m_env->root() + QStringLiteral("/PyloDBService");
    QVERIFY(QFile::copy(idleProgram, program));
    const QString underWay = m_env->root() + QStringLiteral("/under-way");
    const QString refused = m_env->root() + QStringLiteral("/refused");
    // Root runs only a program in a folder of root's.
    const QString standIn = (m_programRoot ? m_programRoot->path() : m_env->root()) + QStringLiteral("/starting");
    QVERIFY(StartUnderWayStandIn::write(standIn, m_servicectl, underWay, refused));
    auto control = helper();
    control->setControlProgram(standIn);
    control->init(serviceName, program);
    QCOMPARE(control->exec(ServiceCommand::Install, true), 0);
    QCOMPARE(control->exec(ServiceCommand::QueryState, true), ServiceControlExitCode::stateStopped);
    QCOMPARE(control->startUnderWay(), -1);
    QSignalSpy notices(control.get(), &ServiceControlHelper::startUnderWayChanged);

    QVERIFY(StartUnderWayStandIn::mark(underWay, 7));
    QTRY_COMPARE_WITH_TIMEOUT(control->startUnderWay(), 7, 20000);
    QCOMPARE(control->currentState(), ServiceControlExitCode::stateStopped);
    QVERIFY(StartUnderWayStandIn::mark(underWay, 8));
    QCOMPARE(control->exec(ServiceCommand::QueryState, true), ServiceControlExitCode::stateStopped);
    QCOMPARE(control->startUnderWay(), 8);
    QVERIFY(QFile::remove(underWay));
    QTRY_COMPARE_WITH_TIMEOUT(control->startUnderWay(), -1, 20000);
    QCOMPARE(notices.last().first().toLongLong(), -1);

    QSignalSpy failures(control.get(), &ServiceControlHelper::commandFailed);
    QVERIFY(StartUnderWayStandIn::mark(refused, 30));
    notices.clear();
    QCOMPARE(control->exec(ServiceCommand::Start, false), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!notices.isEmpty(), 20000);
    QCOMPARE(notices.first().first().toLongLong(), 30);
    // The run is over once its launcher is gone, the poll's alone left: it
    // reports the run's end before it goes.
    QTRY_COMPARE_WITH_TIMEOUT(control->findChildren<ShellExecuteExHelper *>().size(), 1, 20000);
    QVERIFY(failures.isEmpty());
    QCOMPARE(control->startUnderWay(), 30);
}

void TestServiceControlHelper::launcherRunsOneProgramAtATime()
{
    ShellExecuteExHelper launcher;
    QSignalSpy exits(&launcher, &ShellExecuteExHelper::exit);
    QCOMPARE(launcher.execute(idleProgram, {}), 0);
    QVERIFY(launcher.isBusy());
    QCOMPARE(launcher.execute(servicectl, {QStringLiteral("-h")}), -1);
    QCOMPARE(launcher.execute(m_env->root() + QStringLiteral("/none"), {}), -1);
    QCOMPARE(exits.count(), 0);
    // The launcher kills what still runs when it goes.
}

void TestServiceControlHelper::shellExecuteAndWaitGivesTheExitCode()
{
    int code = 0;
    QCOMPARE(shellExecuteAndWait(refusingPkexec, {}, &code, 10000), 126);
    QCOMPARE(code, 126);
    QCOMPARE(shellExecuteAndWait(servicectl, {serviceName, QStringLiteral("-q")}, nullptr, 10000), 0);
    QCOMPARE(shellExecuteAndWait(m_env->root() + QStringLiteral("/none"), {}, nullptr, 10000), -1);
    QCOMPARE(shellExecuteAndWait(idleProgram, {}, nullptr, 200), -1);
}

// The idle program installed through `control`, whose every start from
// now on hangs before it is ready and is ended by its run after 2 s.
void TestServiceControlHelper::_installHangingService(ServiceControlHelper &control)
{
    const QString program = m_env->root() + QStringLiteral("/PyloDBService");
    QVERIFY(QFile::copy(idleProgram, program));
    control.init(serviceName, program);
    QCOMPARE(control.exec(ServiceCommand::Install, true), 0);
    m_env->setVariable("PYLO_IDLE_SERVICE_STOPS", QByteArray("1"));
    m_env->setVariable("PYLO_SERVICECTL_START_MS", QByteArray("2000"));
}

// A start of the helper's own that waited while another start was under
// way: that start fails, then this run's own start fails for a cause of its
// own. The notice it printed as it began to wait makes it no refusal: it is
// a failed command, with its cause.
void TestServiceControlHelper::startThatWaitedThenFailedIsAFailedCommand()
{
    if (::geteuid() != 0)
        QSKIP("Only root's runs of pylo-servicectl wait for one another");
    auto control = helper();
    _installHangingService(*control);
    QProcess other;
    other.start(m_servicectl, control->commandArguments(ServiceCommand::Start));
    const QString pidFile = m_stateFolder + QStringLiteral("/pylo-kestrum-db-service.pid");
    QTRY_VERIFY_WITH_TIMEOUT(ServiceInstanceLock::holder(pidFile) > 0, 20000);

    QSignalSpy failures(control.get(), &ServiceControlHelper::commandFailed);
    QCOMPARE(control->exec(ServiceCommand::Start, false), 0);
    QCOMPARE(other.state(), QProcess::Running);
    QVERIFY(other.waitForFinished(30000));
    QCOMPARE(other.exitCode(), ServiceControlExitCode::failed);
    QTRY_COMPARE_WITH_TIMEOUT(failures.size(), 1, 30000);
    QCOMPARE(failures.first().at(0).toInt(), int(ServiceCommand::Start));
    QCOMPARE(failures.first().at(2).toInt(), ServiceControlExitCode::failed);
    const QString message = failures.first().at(1).toString();
    QVERIFY2(message.contains(QStringLiteral("The service did no work for 2000 ms"))
                 && message.contains(QStringLiteral("The service's last lines:")),
             qPrintable(message));
}

// The helper goes while its start's run waits for the service (as when
// the controller closes during ▶): the run is not ended with it, and
// finishes the start; here a start that hangs, which the run ends after its
// idle wait and says so in the log.
void TestServiceControlHelper::startOutlivesTheHelper()
{
    auto control = helper();
    _installHangingService(*control);
    QCOMPARE(control->exec(ServiceCommand::Start, false), 0);
    const QString pidFile = m_stateFolder + QStringLiteral("/pylo-kestrum-db-service.pid");
    QTRY_VERIFY_WITH_TIMEOUT(ServiceInstanceLock::holder(pidFile) > 0, 20000);
    control.reset();
    const QString log = m_stateFolder + QStringLiteral("/pylo-kestrum-db-service.log");
    const auto logText = [&log] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains("The service did no work for 2000 ms"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(ServiceInstanceLock::holder(pidFile), pid_t(0), 10000);
}

QTEST_GUILESS_MAIN(TestServiceControlHelper)
#include "tst_servicecontrolhelper.moc"
