/*
 * Checks how the service control tool maps its commands onto systemctl by running its test program
 * as a child, with an environment that points it at the service_fakesystemctl program, at a folder
 * of units and at the files that program logs its calls to and takes its answer to "show" from.
 * Each test writes that answer with answerShow, may write a unit with registerProgram or install
 * one with -i, runs servicectl and compares the exit code and the logged calls. init builds a
 * fresh TempEnvironment before every test and cleanup drops it, so no test sees another's files or
 * variables. Tests that change the system either skip without root or expect notPermitted.
 */
#include "servicecontrol/ServiceControlExitCode.h"
#include "servicecontrol/ServiceStartNotice.h"
#include "tests/service/ServiceTestSupport.h"
#include "tests/support/TempEnvironment.h"
#include "tests/support/ThrowAwayAccount.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <ctime>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace Exit = ServiceControlExitCode;
using ServiceTestSupport::testProgram;
using ServiceTestSupport::writeFile;

namespace {
const QString serviceName = QStringLiteral("Pylo Kestrum DB Service");
const QString unit = QStringLiteral("pylo-kestrum-db-service.service");
// Every state query must log exactly this line; calls are compared byte for byte, so the order of
// the four properties matters.
const QByteArray showCall = "show --property=LoadState,ActiveState,UnitFileState,InactiveExitTimestampMonotonic "
                            "pylo-kestrum-db-service.service";

// Builds a "show" answer for a loaded unit, e.g. installed("active", "enabled") gives
// "LoadState=loaded\nActiveState=active\nUnitFileState=enabled\n".
QByteArray installed(const QByteArray &active, const QByteArray &fileState = "disabled")
{
    return "LoadState=loaded\nActiveState=" + active + "\nUnitFileState=" + fileState + "\n";
}

// The answer for a unit systemd does not know, with an empty UnitFileState.
const QByteArray notFound = "LoadState=not-found\nActiveState=inactive\nUnitFileState=\n";
}

// How pylo-servicectl maps its commands onto systemctl, against a stand-in
// for systemctl that records its calls and answers "show" from a file.
class TestServiceCtlSystemd : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void queries_data();
    void queries();
    void changes_data();
    void changes();
    void startChecksTheRegisteredProgram();
    void systemctlThatFailsIsNoState();
    void install_data();
    void install();
    void copiesBelongToTheServicesAccount();
    void installRefusesAMissingTool();
    void prepareGivesTheWorkingFolder();
    void prepareTrustsOnlyRootsUnit();
    void activatingUnitIsAStartUnderWay();

private:
    int servicectl(const QStringList &arguments, QByteArray *output = nullptr);
    QList<QByteArray> calls() const;
    void answerShow(const QByteArray &text);
    void registerProgram(const QString &mode);
    QString installedProgram();

    std::unique_ptr<TempEnvironment> m_env;
};

void TestServiceCtlSystemd::init()
{
    m_env = std::make_unique<TempEnvironment>();
    QVERIFY(m_env->isValid());
    // A folder of root's that nobody else may write: root reads the unit
    // only from such a folder.
    QDir(m_env->root()).mkpath(QStringLiteral("units"));
    QFile::setPermissions(m_env->root() + QStringLiteral("/units"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                              | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    // The tool calls the fake program instead of systemctl and reads units only from root's units
    // folder; the FAKE_ variables tell that program where to log and what to answer.
    m_env->setVariable("PYLO_SERVICECTL_SYSTEMCTL", QFile::encodeName(testProgram("service_fakesystemctl")));
    m_env->setVariable("PYLO_SERVICECTL_UNITS", QFile::encodeName(m_env->root() + QStringLiteral("/units")));
    m_env->setVariable("FAKE_SYSTEMCTL_LOG", QFile::encodeName(m_env->root() + QStringLiteral("/calls")));
    m_env->setVariable("FAKE_SYSTEMCTL_SHOW", QFile::encodeName(m_env->root() + QStringLiteral("/show")));
    // Leaves FAKE_SYSTEMCTL_FAIL unset; systemctlThatFailsIsNoState sets it to "show" to make the
    // query fail.
    m_env->setVariable("FAKE_SYSTEMCTL_FAIL", std::nullopt);
}

// Releases the environment before the next init makes a new one.
void TestServiceCtlSystemd::cleanup() { m_env.reset(); }

int TestServiceCtlSystemd::servicectl(const QStringList &arguments, QByteArray *output)
{
    QProcess process;
    // Merged channels let output hold what the tool writes to stderr as well as stdout.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(testProgram("service_servicectl_testprogram"), arguments);
    // A run that passes 30 s or crashes gives -1 instead of an exit code.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    if (output)
        *output = process.readAll();
    return process.exitCode();
}

QList<QByteArray> TestServiceCtlSystemd::calls() const
{
    QFile log(m_env->root() + QStringLiteral("/calls"));
    // No log file means no call was made, which reads as an empty list.
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = log.readAll().split('\n');
    // Drops empty lines, so a trailing newline adds no entry: "a\nb\n" gives ["a", "b"].
    lines.removeAll(QByteArray());
    return lines;
}

void TestServiceCtlSystemd::answerShow(const QByteArray &text)
{
    QFile show(m_env->root() + QStringLiteral("/show"));
    // WriteOnly truncates, so each call replaces the previous answer.
    QVERIFY(show.open(QIODevice::WriteOnly));
    show.write(text);
}

void TestServiceCtlSystemd::queries_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArray>("show");
    QTest::addColumn<int>("expected");
    QTest::newRow("state: no unit") << "-q" << notFound << Exit::stateNotInstalled;
    QTest::newRow("state: inactive") << "-q" << installed("inactive") << Exit::stateStopped;
    QTest::newRow("state: failed") << "-q" << installed("failed") << Exit::stateStopped;
    // A unit still activating counts as stopped and one deactivating as running.
    QTest::newRow("state: activating") << "-q" << installed("activating") << Exit::stateStopped;
    QTest::newRow("state: active") << "-q" << installed("active") << Exit::stateRunning;
    QTest::newRow("state: deactivating") << "-q" << installed("deactivating") << Exit::stateRunning;
    QTest::newRow("start type: enabled") << "-qt" << installed("active", "enabled") << Exit::startAutomatic;
    QTest::newRow("start type: disabled") << "-qt" << installed("active", "disabled") << Exit::startManual;
    // Without a unit, -qt answers notInstalled, not the stateNotInstalled of -q.
    QTest::newRow("start type: no unit") << "-qt" << notFound << Exit::notInstalled;
}

void TestServiceCtlSystemd::queries()
{
    QFETCH(QString, option);
    QFETCH(QByteArray, show);
    QFETCH(int, expected);
    answerShow(show);
    QCOMPARE(servicectl({serviceName, option}), expected);
    // A query may ask "show" any number of times but must call nothing else.
    for (const QByteArray &call : calls())
        QCOMPARE(call, showCall);
}

void TestServiceCtlSystemd::changes_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QList<QByteArray>>("expectedCalls");
    // A start asks "show" twice before "start"; uninstall stops, disables and then reloads
    // systemd, in that order.
    QTest::newRow("start") << "-s" << QList<QByteArray>{showCall, showCall, "start " + unit.toLatin1()};
    QTest::newRow("stop") << "-t" << QList<QByteArray>{showCall, "stop " + unit.toLatin1()};
    QTest::newRow("uninstall") << "-u"
                               << QList<QByteArray>{showCall, showCall, "stop " + unit.toLatin1(),
                                                    "disable " + unit.toLatin1(), "daemon-reload"};
}

void TestServiceCtlSystemd::changes()
{
    QFETCH(QString, option);
    QFETCH(QList<QByteArray>, expectedCalls);
    answerShow(installed("active"));
    registerProgram(QStringLiteral("0755"));
    // Without root the tool asks "show" once and then refuses.
    if (::geteuid() != 0) {
        // The systemd back end changes nothing without root.
        QCOMPARE(servicectl({serviceName, option}), Exit::notPermitted);
        QCOMPARE(calls(), QList<QByteArray>{showCall});
        return;
    }
    QCOMPARE(servicectl({serviceName, option}), Exit::done);
    QCOMPARE(calls(), expectedCalls);
}

// A start looks at the program the unit runs first: one that others could
// have changed since the install is not started.
void TestServiceCtlSystemd::startChecksTheRegisteredProgram()
{
    if (::geteuid() != 0)
        QSKIP("The systemd back end starts nothing without root");
    answerShow(installed("inactive"));
    // A group-writable program: the start stops after the two queries, with no "start" call.
    registerProgram(QStringLiteral("0775"));
    QCOMPARE(servicectl({serviceName, QStringLiteral("-s")}), Exit::failed);
    QCOMPARE(calls(), (QList<QByteArray>{showCall, showCall}));
}

// A unit file as the install writes it, running a copy of the idle test
// program with the given mode.
void TestServiceCtlSystemd::registerProgram(const QString &mode)
{
    const QString program = m_env->root() + QStringLiteral("/idle program");
    QFile::remove(program);
    QVERIFY(QFile::copy(testProgram("service_idleprogram"), program));
    // The mode is parsed in base 8, so "0775" gives the bits rwxrwxr-x.
    QCOMPARE(::chmod(QFile::encodeName(program).constData(), mode_t(mode.toUInt(nullptr, 8))), 0);
    QFile unitFile(m_env->root() + QStringLiteral("/units/") + unit);
    QVERIFY(unitFile.open(QIODevice::WriteOnly));
    // ExecStart is quoted because the program's path holds a space.
    unitFile.write("[Service]\nExecStart=\"" + QFile::encodeName(program) + "\"\n");
    // The unit is 0644, writable by its owner alone.
    unitFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                            | QFile::ReadOther);
}

void TestServiceCtlSystemd::systemctlThatFailsIsNoState()
{
    m_env->setVariable("FAKE_SYSTEMCTL_FAIL", QByteArray("show"));
    // A failing "show" or a missing systemctl gives unavailable, never a state such as
    // stateNotInstalled, for queries and for a start.
    QCOMPARE(servicectl({serviceName, QStringLiteral("-q")}), Exit::unavailable);
    QCOMPARE(servicectl({serviceName, QStringLiteral("-qt")}), Exit::unavailable);
    QCOMPARE(servicectl({serviceName, QStringLiteral("-s")}), Exit::unavailable);
    m_env->setVariable("PYLO_SERVICECTL_SYSTEMCTL", QByteArray("/nonexistent/systemctl"));
    QCOMPARE(servicectl({serviceName, QStringLiteral("-q")}), Exit::unavailable);
}

void TestServiceCtlSystemd::install_data()
{
    QTest::addColumn<QByteArray>("startType");
    QTest::addColumn<QByteArray>("enableCall");
    QTest::newRow("Auto") << QByteArray("Auto") << "enable " + unit.toLatin1();
    QTest::newRow("Manual") << QByteArray("Manual") << "disable " + unit.toLatin1();
}

void TestServiceCtlSystemd::install()
{
    QFETCH(QByteArray, startType);
    QFETCH(QByteArray, enableCall);
    // DaemonStartType in this ini decides the last call: Auto gives "enable", Manual gives
    // "disable".
    const QString iniFolder = m_env->systemRoot() + QStringLiteral("/System32/Pylo/Kestrum_DB_Server");
    QVERIFY(QDir().mkpath(iniFolder));
    QFile ini(iniFolder + QStringLiteral("/pylo.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Daemon]\nDaemonStartType=" + startType + "\n");
    ini.close();
    const QString program = installedProgram();
    // The literal is \\LocalSystem once the C++ escapes are read.
    const int code = servicectl({QStringLiteral("-i"), program, QStringLiteral("\\\\LocalSystem")});
    if (::geteuid() != 0) {
        QCOMPARE(code, Exit::notPermitted);
        QVERIFY(calls().isEmpty());
        return;
    }
    QCOMPARE(code, Exit::done);
    QFile unitFile(m_env->root() + QStringLiteral("/units/") + unit);
    QVERIFY(unitFile.open(QIODevice::ReadOnly));
    const QByteArray text = unitFile.readAll();
    QVERIFY2(text.contains("ExecStart=\"" + QFile::encodeName(program) + "\""), text.constData());
    // The "+" prefix in systemd's unit syntax runs that command with full privileges rather than
    // as User=; the tool must be the one beside the program.
    QVERIFY2(
        text.contains("ExecStartPre=+\"" + QFile::encodeName(m_env->root()) + "/pylo-servicectl\""),
        text.constData());
    QVERIFY(text.contains("User=pylo-kestrum"));
    const QList<QByteArray> made = calls();
    // Only the last two calls are checked, so any earlier queries do not matter.
    QVERIFY(made.size() >= 2);
    QCOMPARE(made.at(made.size() - 2), QByteArray("daemon-reload"));
    QCOMPARE(made.last(), enableCall);
}

// A program to install, with the tool its unit runs before every start
// beside it (the test's own, which the test build takes).
QString TestServiceCtlSystemd::installedProgram()
{
    const QString program = m_env->root() + QStringLiteral("/PyloDBService");
    QFile::copy(testProgram("service_idleprogram"), program);
    QFile::copy(testProgram("service_servicectl_testprogram"),
                m_env->root() + QStringLiteral("/pylo-servicectl"));
    return program;
}

// Without the tool beside the program, or with one that others can change,
// no unit is written: it would run that tool as root before every start.
void TestServiceCtlSystemd::installRefusesAMissingTool()
{
    if (::geteuid() != 0)
        QSKIP("Only root installs a unit");
    const QString program = installedProgram();
    const QString tool = m_env->root() + QStringLiteral("/pylo-servicectl");
    // With the tool gone, the output names its path, no unit is written and only one "show" is
    // logged.
    QVERIFY(QFile::remove(tool));
    QByteArray output;
    QCOMPARE(
        servicectl({QStringLiteral("-i"), program, QStringLiteral("\\\\LocalSystem")}, &output),
        Exit::failed);
    QVERIFY2(output.contains(QFile::encodeName(tool) + " does not exist"), output.constData());
    QVERIFY(!QFileInfo::exists(m_env->root() + QStringLiteral("/units/") + unit));
    QCOMPARE(calls(), QList<QByteArray> {showCall});
}

// The unit gives the service's folder to its account only when it starts:
// what root copies there meanwhile is the account's already.
void TestServiceCtlSystemd::copiesBelongToTheServicesAccount()
{
    if (::geteuid() != 0)
        QSKIP("Only root gives files to the service's account");
    const ThrowAwayAccount account;
    QVERIFY2(account.isValid(), qPrintable(account.errorText()));
    // Names the account the tool gives the service's files to.
    m_env->setVariable("PYLO_SERVICECTL_ACCOUNT", account.name().toLocal8Bit());
    answerShow(installed("active"));
    QVERIFY(ServiceTestSupport::writeFile(m_env->publicDir() + QStringLiteral("/pylo_public.ini"),
                                          ServiceTestSupport::publicIni()));
    QCOMPARE(servicectl({QStringLiteral("-copy-ini"), m_env->publicDir()}), Exit::done);
    const QString scope = m_env->systemRoot() + QStringLiteral("/System32/Pylo/Kestrum_DB_Server/");
    for (const QString &name : {QStringLiteral("pylo.ini"), QStringLiteral("ssl/my.key")}) {
        struct stat status;
        QCOMPARE(::lstat(QFile::encodeName(scope + name).constData(), &status), 0);
        QCOMPARE(status.st_uid, account.uid());
        // Masking with 07777 drops the file type bits, so the mode must be exactly 0600.
        QCOMPARE(status.st_mode & 07777, mode_t(0600));
    }
}

// -prepare, which the unit runs as root before every start, gives the
// unit's working folder to the unit's account entry by entry, whatever
// SystemRoot it finds itself run with: a link itself, never what it points
// at, and no file with another name (the account's hard link to a file of
// root's outside), which is named instead.
void TestServiceCtlSystemd::prepareGivesTheWorkingFolder()
{
    if (::geteuid() != 0) {
        // Without root, -prepare is refused outright.
        QCOMPARE(servicectl({serviceName, QStringLiteral("-prepare")}), Exit::notPermitted);
        return;
    }
    ThrowAwayAccount account;
    QVERIFY2(account.isValid(), qPrintable(account.errorText()));
    m_env->setVariable("PYLO_SERVICECTL_ACCOUNT", account.name().toLocal8Bit());
    QByteArray output;
    QCOMPARE(
        servicectl({QStringLiteral("-i"), installedProgram(), QStringLiteral("\\\\LocalSystem")},
                   &output),
        Exit::done);
    const QString work = m_env->systemRoot() + QStringLiteral("/System32");
    const QString scope = work + QStringLiteral("/Pylo/Kestrum_DB_Server");
    QVERIFY(QDir().mkpath(scope));
    QVERIFY(writeFile(scope + QStringLiteral("/pylo.ini"), "[Daemon]\n"));
    const QString rootsFile = m_env->root() + QStringLiteral("/roots-only");
    QVERIFY(writeFile(rootsFile, "secret"));
    const QString hardLink = scope + QStringLiteral("/data.db");
    // A hard link in the scope to a file of root's outside it: giving it away would give root's
    // file, so it must stay root's and be named.
    QCOMPARE(
        ::link(QFile::encodeName(rootsFile).constData(), QFile::encodeName(hardLink).constData()),
        0);
    // A symbolic link: lstat below checks the link's own owner, and the file it points at must
    // stay root's.
    QVERIFY(QFile::link(rootsFile, scope + QStringLiteral("/key")));

    // Run by systemd, it gets none of the installer's environment.
    const QString elsewhere = m_env->root() + QStringLiteral("/elsewhere");
    // The SystemRoot the tool finds differs from the install's; the last check shows nothing was
    // made there, so -prepare went by the unit's folder.
    m_env->setVariable("SystemRoot", QFile::encodeName(elsewhere));
    QCOMPARE(servicectl({serviceName, QStringLiteral("-prepare")}, &output), Exit::done);
    const auto owner = [](const QString &path) {
        struct stat status;
        // A missing path gives -1, which never equals a uid.
        return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? qint64(status.st_uid)
                                                                          : -1;
    };
    for (const QString &given :
         {work, scope, scope + QStringLiteral("/pylo.ini"), scope + QStringLiteral("/key")})
        QCOMPARE(owner(given), qint64(account.uid()));
    QCOMPARE(owner(rootsFile), qint64(0));
    QCOMPARE(owner(hardLink), qint64(0));
    QVERIFY2(
        output.contains(QFile::encodeName(hardLink) + " is not given to the service's account"),
        output.constData());
    QVERIFY(!QFileInfo::exists(elsewhere));
}

// A unit that others than root may have changed tells root nothing: -prepare
// gives nothing away.
void TestServiceCtlSystemd::prepareTrustsOnlyRootsUnit()
{
    if (::geteuid() != 0)
        QSKIP("-prepare needs root");
    ThrowAwayAccount account;
    QVERIFY2(account.isValid(), qPrintable(account.errorText()));
    m_env->setVariable("PYLO_SERVICECTL_ACCOUNT", account.name().toLocal8Bit());
    QCOMPARE(
        servicectl({QStringLiteral("-i"), installedProgram(), QStringLiteral("\\\\LocalSystem")}),
        Exit::done);
    const QString unitFile = m_env->root() + QStringLiteral("/units/") + unit;
    // Handing the unit to the account makes it no longer root's alone, so -prepare must fail and
    // leave the working folder owned by uid 0.
    QCOMPARE(::chown(QFile::encodeName(unitFile).constData(), account.uid(), account.gid()), 0);
    const QString work = m_env->systemRoot() + QStringLiteral("/System32");
    QByteArray output;
    QCOMPARE(servicectl({serviceName, QStringLiteral("-prepare")}, &output), Exit::failed);
    QVERIFY2(output.contains("may have been changed by others than root"), output.constData());
    struct stat status;
    QCOMPARE(::lstat(QFile::encodeName(work).constData(), &status), 0);
    QCOMPARE(status.st_uid, uid_t(0));
}

// A unit that systemd is activating is a start under way, as under the
// plain back end: the query says so with the notice and how long it has
// been going, and a start is refused without asking systemctl for another.
void TestServiceCtlSystemd::activatingUnitIsAStartUnderWay()
{
    timespec now = {};
    QCOMPARE(::clock_gettime(CLOCK_MONOTONIC, &now), 0);
    // Monotonic microseconds 42 s ago: at 1000.5 s this gives (1000 - 42) * 1000000 + 500000 =
    // 958500000, the unit used by InactiveExitTimestampMonotonic.
    const qint64 since = (qint64(now.tv_sec) - 42) * 1000000 + now.tv_nsec / 1000;
    answerShow(installed("activating") + "InactiveExitTimestampMonotonic=" + QByteArray::number(since) + "\n");
    registerProgram(QStringLiteral("0755"));
    QByteArray output;
    QCOMPARE(servicectl({serviceName, QStringLiteral("-q")}, &output), Exit::stateStopped);
    const qint64 seconds = ServiceStartNotice::find(QString::fromUtf8(output));
    // The upper bound allows for the up to 30 s a run of servicectl may take.
    QVERIFY2(output.startsWith("starting\n") && seconds >= 42 && seconds < 42 + 30, output.constData());
    if (::geteuid() != 0)
        return;
    QCOMPARE(servicectl({serviceName, QStringLiteral("-s")}, &output), Exit::startUnderWay);
    QVERIFY2(ServiceStartNotice::find(QString::fromUtf8(output)) >= 42
                 && output.contains("is under way already; no second one was started"),
             output.constData());
    // The start was refused without a "start" call reaching systemctl.
    QVERIFY(!calls().contains("start " + unit.toLatin1()));
}

QTEST_GUILESS_MAIN(TestServiceCtlSystemd)
#include "tst_servicectlsystemd.moc"
