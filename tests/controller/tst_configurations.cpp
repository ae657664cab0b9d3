#include "controller/Configurations.h"
#include "controller/ServiceControlHelper.h"
#include "controller/ShellExecuteExHelper.h"
#include "controller/mainwindow.h"
#include "common/ConfigHandler.h"
#include "service/ServiceProcess.h"
#include "servicecontrol/ServiceControlExitCode.h"
#include "servicecontrol/ServiceStartNotice.h"
#include "servicecontrol/SettingsOwnerNotice.h"
#include "tests/controller/ConfigurationsFixture.h"
#include "tests/controller/ElevationLog.h"
#include "tests/controller/OtherAdministrator.h"
#include "tests/controller/ServiceProgramMount.h"
#include "tests/controller/StartUnderWayStandIn.h"
#include "tests/service/InstalledService.h"
#include "upgrade/CUpgrade.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTextDocument>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTcpServer>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Stands in for pkexec and for what it runs: fails as the control program
// does, `answer` on its error output (such as that the service is where the
// command would take it), but
// changes nothing; `output`, when given, on its output first.
void writeAnsweringStandIn(const QString &path, const QByteArray &answer, const QByteArray &output = QByteArray())
{
    QFile script(path);
    QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write("#!/bin/sh\n" + (output.isEmpty() ? QByteArray() : "echo '" + output + "'\n") + "echo '" + answer
                 + "' >&2\nexit 1\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

}

// The panel: its start, its view of the service, start, stop and Apply.
class TestConfigurations : public ConfigurationsFixture
{
    Q_OBJECT

private slots:
    void firstStartOnAFreshAccount_data();
    void firstStartOnAFreshAccount();
    void laterStartOnTheInstalledService_data();
    void laterStartOnTheInstalledService();
    void startStopAndApplyWithElevation();
    void refusedElevationAtStart();
    void refusedElevationAtStartOnARunningService();
    void refusedElevationLater();
    void controlProgramThatRootMayNotRun_data();
    void controlProgramThatRootMayNotRun();
    void disagreeingAnswerIsShown_data();
    void disagreeingAnswerIsShown();
    void startWarningFollowsTheWindow();
    void refusedInstallAdvisesTheInstallStep();
    void failingStart();
    void startFailureAdviceFollowsTheCause_data();
    void startFailureAdviceFollowsTheCause();
    void startTypeIsReadCaseInsensitively();
    void startTypeThatIsNeitherIsShown_data();
    void startTypeThatIsNeitherIsShown();
    void applyStaysOffUntilSomethingDiffers();
    void startCopiesTheIniIntoTheSystemScope();
    void startKeepsAnExistingSystemScopeDatabase();
    void startWhileTheServiceServes();
    void startUnderWayKeepsThePanelBusy_data();
    void startUnderWayKeepsThePanelBusy();
    void ownStartThatFindsOneUnderWay();
    void startOfAClosedTerminalKeepsThePanelBusy();
    void failedStartCopyLocksThePanel();
    void applyWhileStoppedWritesBothInis();
    void applyWhileRunningRestartsWithTheNewSettings();
    void windowFollowsTheDirectorySettings_data();
    void windowFollowsTheDirectorySettings();
    void startThatWaitedThenFailedShowsItsBox();
    void startThatOutlastedItsStarterIsStopped();
    void startWaitingForAnotherRunShowsTheWindow();
    void closingWaitsForTheCommandUnderWay();
    void closingDuringAnApprovalWaitsForTheCommand_data();
    void closingDuringAnApprovalWaitsForTheCommand();
    void failedStartTellsWhoseSettingsRun_data();
    void failedStartTellsWhoseSettingsRun();
    void startWhoseRunWasKilledMayGoOn();
    void holdersMarkupShowsAsText();
};

void TestConfigurations::firstStartOnAFreshAccount_data()
{
    QTest::addColumn<bool>("elevated");
    QTest::newRow("directly") << false;
    QTest::newRow("through pkexec") << true;
}

// Nothing of this user's yet: no public ini, no key pair. The controller
// makes them as the user, asks for the administrator once, and its panel
// unlocks with the service installed.
void TestConfigurations::firstStartOnAFreshAccount()
{
    QFETCH(bool, elevated);
    QVERIFY(QDir(m_env->publicDir()).removeRecursively());
    if (elevated)
        _elevateThroughStandIn();
    const int requestsBefore = m_updateServer.requests().size();
    QSignalSpy checked(CUpgrade::instance(), &CUpgrade::sigUpgradeChecked);

    Configurations panel;
    QVERIFY(_startedUp(panel));
    QVERIFY(panel.isReady());
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QVERIFY(panel.findChild<QWidget *>(QStringLiteral("cbServiceStartType"))->isEnabled());
    QCOMPARE(_query(ServiceCommand::QueryState), 1);
    QVERIFY(m_dialogs->boxes().isEmpty());
    QCOMPARE(ElevationLog::lines(m_elevationLog).size(), elevated ? 1 : 0);
    if (elevated)
        QVERIFY(ElevationLog::lines(m_elevationLog).first().contains(QStringLiteral("-setup")));
    // The user's own ini, with the secrets the service needs, carried over.
    const QFileInfo ini(publicIni(*m_env));
    QCOMPARE(ini.ownerId(), ::geteuid());
    const QSettings copy(ConfigHandler::systemScopeIniPath(), QSettings::IniFormat);
    QCOMPARE(copy.value(QStringLiteral("listener/port")).toInt(), 8765);
    QCOMPARE(copy.value(QStringLiteral("System/CredentialSalt")).toString(),
             QSettings(ini.filePath(), QSettings::IniFormat).value(QStringLiteral("System/CredentialSalt")).toString());
    QVERIFY(QFile::exists(m_env->publicDir() + QStringLiteral("/ssl/my.key")));
    // The upgrade check ran.
    QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, 15000);
    QCOMPARE(m_updateServer.requests().size(), requestsBefore + 1);
}

void TestConfigurations::laterStartOnTheInstalledService_data()
{
    QTest::addColumn<bool>("elevated");
    QTest::addColumn<bool>("startTypeChangedOutside");
    QTest::newRow("directly") << false << false;
    QTest::newRow("through pkexec") << true << false;
    QTest::newRow("start type changed outside") << true << true;
}

// Every start after the first: the service is installed already, which is
// no failure; one elevation again (the settings are copied at every start),
// and the upgrade check runs again. A start type that differs from the
// ini's is the service's: taken into the ini and copied by that same
// elevation.
void TestConfigurations::laterStartOnTheInstalledService()
{
    QFETCH(bool, elevated);
    QFETCH(bool, startTypeChangedOutside);
    if (elevated)
        _elevateThroughStandIn();
    {
        // Its question to the update server ends before the next start's.
        QSignalSpy firstChecked(CUpgrade::instance(), &CUpgrade::sigUpgradeChecked);
        Configurations first;
        QTRY_VERIFY_WITH_TIMEOUT(_isSettled(first, QStringLiteral("Stopped")), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(firstChecked.size(), 1, 15000);
    }
    // Installed with a manual start; the ini now says otherwise.
    if (startTypeChangedOutside)
        QSettings(publicIni(*m_env), QSettings::IniFormat)
            .setValue(QStringLiteral("Daemon/DaemonStartType"), QStringLiteral("Auto"));
    const int requestsBefore = m_updateServer.requests().size();
    QSignalSpy checked(CUpgrade::instance(), &CUpgrade::sigUpgradeChecked);
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QVERIFY(panel.isReady());
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QVERIFY(m_dialogs->boxes().isEmpty());
    QCOMPARE(ElevationLog::lines(m_elevationLog).size(), elevated ? 2 : 0);
    QCOMPARE(panel.findChild<QComboBox *>(QStringLiteral("cbServiceStartType"))->currentIndex(), 0);
    QVERIFY(!panel.findChild<QPushButton *>(QStringLiteral("btnOk"))->isEnabled());
    QCOMPARE(_query(ServiceCommand::QueryStartType), 1);
    QCOMPARE(QSettings(ConfigHandler::systemScopeIniPath(), QSettings::IniFormat)
                 .value(QStringLiteral("Daemon/DaemonStartType"))
                 .toString(),
             QStringLiteral("Manual"));
    QTRY_COMPARE_WITH_TIMEOUT(checked.size(), 1, 15000);
    QCOMPARE(m_updateServer.requests().size(), requestsBefore + 1);
}

// Each command that needs root holds on behind the pkexec stand-in until
// the panel has polled; state reports that come meanwhile wait for it, and
// every operation ends settled on the state it aimed at.
void TestConfigurations::startStopAndApplyWithElevation()
{
    _elevateThroughStandIn();
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    auto *startType = panel.findChild<QComboBox *>(QStringLiteral("cbServiceStartType"));
    auto *ok = panel.findChild<QPushButton *>(QStringLiteral("btnOk"));

    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 15000);
    QCOMPARE(_query(ServiceCommand::QueryState), 2);
    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStop"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 15000);
    QCOMPARE(_query(ServiceCommand::QueryState), 1);

    // Stopped, start type changed: one elevated run copies the ini and
    // installs the service again; it is left stopped.
    QCOMPARE(_query(ServiceCommand::QueryStartType), 1);
    startType->setCurrentIndex(1);
    QVERIFY(ok->isEnabled());
    QStringList runs = _applyCountingElevations(panel);
    QCOMPARE(runs.size(), 1);
    QVERIFY2(runs.first().contains(QStringLiteral(" -apply ")), qPrintable(runs.first()));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")) && !ok->isEnabled(), 20000);
    QCOMPARE(_query(ServiceCommand::QueryStartType), 0);
    QCOMPARE(_query(ServiceCommand::QueryState), 1);
    const QSettings systemIni(ConfigHandler::systemScopeIniPath(), QSettings::IniFormat);
    QCOMPARE(systemIni.value(QStringLiteral("Daemon/DaemonStartType")).toString(), QStringLiteral("Auto"));

    // Running, start type changed back: one elevated run again; the service
    // runs again as a new instance.
    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 15000);
    const pid_t instance = _servicePid();
    QVERIFY(instance != 0);
    startType->setCurrentIndex(0);
    runs = _applyCountingElevations(panel);
    QCOMPARE(runs.size(), 1);
    QVERIFY2(runs.first().contains(QStringLiteral(" -apply ")), qPrintable(runs.first()));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 30000);
    QCOMPARE(_query(ServiceCommand::QueryStartType), 1);
    QCOMPARE(_query(ServiceCommand::QueryState), 2);
    QVERIFY(_servicePid() != 0 && _servicePid() != instance);
    QCOMPARE(ConfigHandler::instance()->value(ConfigHandlerKey::DaemonStartType), QStringLiteral("Manual"));
    QCOMPARE(QSettings(ConfigHandler::systemScopeIniPath(), QSettings::IniFormat)
                 .value(QStringLiteral("Daemon/DaemonStartType"))
                 .toString(),
             QStringLiteral("Manual"));
    QVERIFY(m_dialogs->boxes().isEmpty());
}

// The administrator's password is refused at start: a message says so and
// the panel settles, locked, on "Not Installed" with nothing under way but
// Apply, which asks again for what was refused: the set-up of the start.
void TestConfigurations::refusedElevationAtStart()
{
    _elevateThroughStandIn(true);
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QVERIFY(!panel.isReady());
    QVERIFY(_isSettled(panel, QStringLiteral("Not Installed")));
    auto *ok = panel.findChild<QPushButton *>(QStringLiteral("btnOk"));
    QVERIFY(ok->isEnabled());
    QVERIFY(!panel.findChild<QWidget *>(QStringLiteral("cbServiceStartType"))->isEnabled());
    QCOMPARE(m_dialogs->boxes().size(), 1);
    QVERIFY2(m_dialogs->boxes().first().text.contains(QStringLiteral("Administrator rights were refused")),
             qPrintable(m_dialogs->boxes().first().text));
    QVERIFY2(m_dialogs->boxes().first().text.endsWith(QStringLiteral("\nPress Apply to try again.")),
             qPrintable(m_dialogs->boxes().first().text));
    QVERIFY(!QFile::exists(ConfigHandler::systemScopeIniPath()));

    _elevateThroughStandIn();
    const QStringList runs = _applyCountingElevations(panel);
    QCOMPARE(runs.size(), 1);
    QVERIFY2(runs.first().contains(QStringLiteral(" -setup ")), qPrintable(runs.first()));
    QVERIFY(panel.isReady());
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QVERIFY(!ok->isEnabled());
    QCOMPARE(_query(ServiceCommand::QueryState), 1);
    QVERIFY(QFile::exists(ConfigHandler::systemScopeIniPath()));
    QCOMPARE(m_dialogs->boxes().size(), 1);
}

// The service is installed and running with the user's settings when the
// administrator's password is refused at the next start: the panel shows
// the service as it runs and the settings the public ini holds, and unlocks
// what can be done, which asks again.
void TestConfigurations::refusedElevationAtStartOnARunningService()
{
    QSettings settings(publicIni(*m_env), QSettings::IniFormat);
    settings.setValue(QStringLiteral("listener/port"), 8791);
    settings.setValue(QStringLiteral("Daemon/DaemonStartType"), QStringLiteral("Auto"));
    settings.setValue(QStringLiteral("EnableAdCert"), QStringLiteral("True"));
    settings.sync();
    {
        Configurations first;
        QTRY_VERIFY_WITH_TIMEOUT(_isSettled(first, QStringLiteral("Stopped")), 10000);
        first.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(_isSettled(first, QStringLiteral("Running")), 15000);
    }
    _elevateThroughStandIn(true);

    Configurations panel;
    QVERIFY(_startedUp(panel));
    QVERIFY(!panel.isReady());
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 10000);
    QCOMPARE(panel.findChild<QSpinBox *>(QStringLiteral("sbListeningPort"))->value(), 8791);
    QVERIFY(panel.findChild<QAbstractButton *>(QStringLiteral("cbEnableAD"))->isChecked());
    auto *startType = panel.findChild<QComboBox *>(QStringLiteral("cbServiceStartType"));
    QCOMPARE(startType->currentIndex(), 1);
    QVERIFY(startType->isEnabled());
    QVERIFY(panel.findChild<QWidget *>(QStringLiteral("sbListeningPort"))->isEnabled());
    // Apply copies what the refused start did not.
    QVERIFY(panel.findChild<QPushButton *>(QStringLiteral("btnOk"))->isEnabled());
    QCOMPARE(m_dialogs->boxes().size(), 1);
    QVERIFY2(m_dialogs->boxes().first().text.contains(QStringLiteral("Administrator rights were refused")),
             qPrintable(m_dialogs->boxes().first().text));
    QCOMPARE(ElevationLog::lines(m_elevationLog).size(), 1);

    // The stop asks once, and is approved this time.
    _elevateThroughStandIn();
    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStop"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 15000);
    QCOMPARE(_query(ServiceCommand::QueryState), 1);
    QCOMPARE(ElevationLog::lines(m_elevationLog).size(), 2);
    QCOMPARE(m_dialogs->boxes().size(), 1);
}

// Refused later, for a start and for Apply: each ends in a message naming
// what failed and the panel settled as the service is; Apply stays
// available to copy the settings again.
void TestConfigurations::refusedElevationLater()
{
    _elevateThroughStandIn();
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    _elevateThroughStandIn(true);

    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 10000);
    QVERIFY(m_dialogs->boxes().last().text.startsWith(QStringLiteral("The service could not be started: ")));
    QVERIFY(m_dialogs->boxes().last().text.contains(QStringLiteral("Administrator rights were refused")));
    QVERIFY(m_dialogs->boxes().last().text.endsWith(QStringLiteral("Press \u25B6 to try again.")));
    QVERIFY(_isSettled(panel, QStringLiteral("Stopped")));

    panel.findChild<QAbstractButton *>(QStringLiteral("cbEnableAD"))->click();
    auto *ok = panel.findChild<QPushButton *>(QStringLiteral("btnOk"));
    ok->click();
    QCOMPARE(m_dialogs->boxes().size(), 2);
    QVERIFY(m_dialogs->boxes().last().text.startsWith(QStringLiteral("The settings could not be copied")));
    QVERIFY(m_dialogs->boxes().last().text.endsWith(QStringLiteral("Press Apply to try again.")));
    QVERIFY(_isSettled(panel, QStringLiteral("Stopped")));
    QVERIFY(ok->isEnabled());
    QCOMPARE(_query(ServiceCommand::QueryState), 1);
}

// pylo-servicectl beside the controller is not one that only root can
// change: nothing runs as root, neither behind pkexec nor directly, and the
// message says where to install the programs instead of trying again.
void TestConfigurations::controlProgramThatRootMayNotRun_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("elevated");
    QTest::addColumn<QString>("problem");
    QTest::newRow("the user's program, through pkexec") << "user's program" << true << "must belong to root";
    QTest::newRow("the user's program, run by root") << "user's program" << false << "must belong to root";
    QTest::newRow("in a folder others may write, through pkexec")
        << "writable folder" << true << "must not be writable by group or others";
    QTest::newRow("in the user's folder, run by root") << "user's folder" << false << "must belong to root";
}

void TestConfigurations::controlProgramThatRootMayNotRun()
{
    QFETCH(QString, kind);
    QFETCH(bool, elevated);
    QFETCH(QString, problem);
    if (::geteuid() != 0)
        QSKIP("Only root gives a program or folder to another account");
    const QString folder = m_programRoot->filePath(QStringLiteral("beside"));
    QVERIFY(QDir().mkpath(folder));
    const auto removeFolder = qScopeGuard([&folder] { QDir(folder).removeRecursively(); });
    const QString program = folder + QStringLiteral("/pylo-servicectl");
    QVERIFY(QFile::copy(servicectl, program));
    QCOMPARE(::chmod(QFile::encodeName(program).constData(), 0755), 0);
    const QString given = kind == QLatin1String("user's program") ? program : folder;
    if (kind == QLatin1String("writable folder"))
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    else
        QCOMPARE(::chown(QFile::encodeName(given).constData(), 65534, 65534), 0);
    ServiceControlHelper::instance()->setControlProgram(program);
    if (elevated)
        _elevateThroughStandIn();

    Configurations panel;
    QVERIFY(_startedUp(panel));
    QVERIFY(!panel.isReady());
    QCOMPARE(m_dialogs->boxes().size(), 1);
    const QString text = m_dialogs->boxes().first().text;
    QVERIFY2(text.contains(QStringLiteral(" service-control program ")) && text.contains(problem)
                 && text.contains(QStringLiteral("it is not run as administrator; nothing was changed."))
                 && text.endsWith(QStringLiteral("\nInstall the programs as root with the install step (cmake "
                                                 "--install <build folder>), which puts them into "
                                                 PYLO_PROGRAM_INSTALL_FOLDER ", and start the controller from "
                                                 "there.")),
             qPrintable(text));
    QVERIFY(ElevationLog::lines(m_elevationLog).isEmpty());
    QVERIFY(!QFile::exists(ConfigHandler::systemScopeIniPath()));
    QCOMPARE(_query(ServiceCommand::QueryState), 0);
    // Apply asks the same program again, and is refused the same way.
    panel.findChild<QPushButton *>(QStringLiteral("btnOk"))->click();
    QCOMPARE(m_dialogs->boxes().size(), 2);
    QVERIFY2(m_dialogs->boxes().last().text.endsWith(QStringLiteral(", and start the controller from there.")),
             qPrintable(m_dialogs->boxes().last().text));
    QVERIFY(ElevationLog::lines(m_elevationLog).isEmpty());
    QCOMPARE(_query(ServiceCommand::QueryState), 0);
}

// Root's answer says the service already is where ▶ or ■ would take it,
// but a fresh query finds it elsewhere: a box says both, and the panel
// shows the state the query found.
void TestConfigurations::disagreeingAnswerIsShown_data()
{
    QTest::addColumn<bool>("start");
    QTest::newRow("\u25B6, answered already running") << true;
    QTest::newRow("\u25A0, answered not running") << false;
}

void TestConfigurations::disagreeingAnswerIsShown()
{
    QFETCH(bool, start);
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    if (!start) {
        panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 15000);
    }
    const QByteArray answer = QByteArray("The service \"Pylo Kestrum DB Service\" ")
                              + (start ? "is already running" : "is not running");
    const QString standIn = m_env->root() + QStringLiteral("/answers-done");
    writeAnsweringStandIn(standIn, answer);
    ServiceControlHelper::instance()->setElevationProgram(standIn);

    panel.findChild<QPushButton *>(start ? QStringLiteral("btnServiceStart") : QStringLiteral("btnServiceStop"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 20000);
    const QString state = start ? QStringLiteral("Stopped") : QStringLiteral("Running");
    const QString expected = QStringLiteral("%1: %2.\nAsked again, the service is %3.\n%4")
                                 .arg(start ? QStringLiteral("The service could not be started")
                                            : QStringLiteral("The service could not be stopped"),
                                      QString::fromLatin1(answer), state,
                                      start ? QStringLiteral("Press \u25B6 to try again.")
                                            : QStringLiteral("Press \u25A0 to try again."));
    QCOMPARE(m_dialogs->boxes().first().text, expected);
    QVERIFY(_isSettled(panel, state));
    QCOMPARE(_query(ServiceCommand::QueryState), start ? 1 : 2);
}

// A warning of the start waits for the controller's window: the box comes
// once the window is on the screen, above it.
void TestConfigurations::startWarningFollowsTheWindow()
{
    _elevateThroughStandIn(true);
    bool windowShown = false;
    m_dialogs->watchBoxes([&windowShown](const ScriptedDialogs::Box &box) {
        windowShown = box.parent && box.parent->window()->isVisible();
    });
    mainwindow window;
    QVERIFY(m_dialogs->boxes().isEmpty());
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 10000);
    QVERIFY(windowShown);
    QCOMPARE(m_dialogs->boxes().first().parent->window(), &window);
    QVERIFY(m_dialogs->boxes().first().text.contains(QStringLiteral("Administrator rights were refused")));
}

// The service program beside the controller is not root's: the start's
// install is refused, and starting the controller again would not mend
// that; the box says where the programs must be installed.
void TestConfigurations::refusedInstallAdvisesTheInstallStep()
{
    if (::geteuid() != 0)
        QSKIP("Only root gives the program to another account");
    const QByteArray program = QFile::encodeName(ServiceControlHelper::instance()->serviceProgram());
    QCOMPARE(::chown(program.constData(), 65534, 65534), 0);
    const auto giveBack = qScopeGuard([&program] { ::chown(program.constData(), 0, 0); });
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QVERIFY(panel.isReady());
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Not Installed")), 10000);
    QCOMPARE(m_dialogs->boxes().size(), 1);
    const QString text = m_dialogs->boxes().first().text;
    QVERIFY2(text.startsWith(QStringLiteral("The service could not be installed: the program may not be "
                                            "registered: The service program "))
                 && text.contains(QStringLiteral(" must belong to root.\n"))
                 && text.endsWith(QStringLiteral("\nInstall the programs as root with the install step (cmake "
                                                 "--install <build folder>), which puts them into "
                                                 PYLO_PROGRAM_INSTALL_FOLDER ", and start the controller from "
                                                 "there.")),
             qPrintable(text));
    QCOMPARE(_query(ServiceCommand::QueryState), 0);
}

// The service ends while it starts: a message with the reason, and the
// panel back on "Stopped" with start available.
void TestConfigurations::failingStart()
{
    _elevateThroughStandIn();
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    m_env->setVariable("PYLO_IDLE_SERVICE_FAILS", QByteArray("1"));
    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 20000);
    const QString text = m_dialogs->boxes().first().text;
    // The log is root's: its last lines are shown.
    QVERIFY2(text.startsWith(QStringLiteral("The service could not be started: "))
                 && text.contains(QStringLiteral("ended while starting"))
                 && text.contains(QStringLiteral("\nThe service's last lines:\n"))
                 && text.contains(QStringLiteral("told to fail\n"))
                 && text.endsWith(QStringLiteral("Press \u25B6 to try again.")),
             qPrintable(text));
    // A poll that saw the failing start under way may still be the last
    // word on the panel; the next one settles it.
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QCOMPARE(_query(ServiceCommand::QueryState), 1);
}

// What a failed start advises follows its cause: a start that finds the
// service running only shows it running; a program that is gone, or a port
// that another program holds, is not mended by pressing ▶ again.
void TestConfigurations::startFailureAdviceFollowsTheCause_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("named");
    QTest::addColumn<QString>("advice");
    QTest::newRow("already running") << "running" << QString() << QString();
    QTest::newRow("program gone") << "program gone" << "start refused, the registered program may not be run: "
                                  << "Install the programs as root with the install step (cmake --install <build "
                                     "folder>), which puts them into " PYLO_PROGRAM_INSTALL_FOLDER ", and start the "
                                     "controller from there.";
    QTest::newRow("port taken") << "port taken" << " is taken by another program"
                                << "End the program that holds the port and press \u25B6, or set another port, the "
                                   "same, as port under [listener] and as DaemonPort under [Daemon] in %1, then start "
                                   "the controller again and press \u25B6.";
    QTest::newRow("anything else") << "fails" << "ended while starting" << "Press \u25B6 to try again.";
}

void TestConfigurations::startFailureAdviceFollowsTheCause()
{
    QFETCH(QString, cause);
    QFETCH(QString, named);
    QFETCH(QString, advice);
    QTcpServer holder;
    if (cause == QLatin1String("port taken")) {
        QVERIFY(holder.listen(QHostAddress::AnyIPv4));
        QSettings(publicIni(*m_env), QSettings::IniFormat).setValue(QStringLiteral("listener/port"), holder.serverPort());
    }
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    const QString program = ServiceControlHelper::instance()->serviceProgram();
    const QString away = program + QStringLiteral(".away");
    // Back for the tests after this one, whatever fails.
    const auto putBack = qScopeGuard([&] {
        if (QFile::exists(away))
            QFile::rename(away, program);
    });
    if (cause == QLatin1String("running")) {
        // Started elsewhere just before the panel's start runs.
        const QString standIn = m_env->root() + QStringLiteral("/starts-first");
        QFile script(standIn);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\n'" + QFile::encodeName(servicectl) + "' '" + Configurations::kServiceName.toLatin1()
                     + "' -s\nexec \"$@\"\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ServiceControlHelper::instance()->setElevationProgram(standIn);
    } else if (cause == QLatin1String("program gone")) {
        QVERIFY(QFile::rename(program, away));
    } else {
        m_env->setVariable("PYLO_IDLE_SERVICE_FAILS", QByteArray("1"));
    }
    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    if (named.isEmpty()) {
        QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 15000);
        QVERIFY(m_dialogs->boxes().isEmpty());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 20000);
    const QString text = m_dialogs->boxes().first().text;
    QVERIFY2(text.startsWith(QStringLiteral("The service could not be started: ")) && text.contains(named)
                 && text.endsWith(QStringLiteral("\n") + advice.arg(publicIni(*m_env))),
             qPrintable(text));
    // A poll that saw the failing start under way may still be the last
    // word on the panel; the next one settles it.
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QCOMPARE(_query(ServiceCommand::QueryState), 1);
}

// A start type written by hand in another letter case is the same start
// type for the panel and for the install.
void TestConfigurations::startTypeIsReadCaseInsensitively()
{
    QSettings(publicIni(*m_env), QSettings::IniFormat)
        .setValue(QStringLiteral("Daemon/DaemonStartType"), QStringLiteral("auto"));
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QCOMPARE(panel.findChild<QComboBox *>(QStringLiteral("cbServiceStartType"))->currentIndex(), 1);
    QCOMPARE(_query(ServiceCommand::QueryStartType), 0);
    QVERIFY(!panel.findChild<QPushButton *>(QStringLiteral("btnOk"))->isEnabled());
    QVERIFY(m_dialogs->boxes().isEmpty());
}

// A start type that is neither Auto nor Manual is shown as an error and
// taken for neither: nothing is selected, nothing is installed with it, and
// Apply waits for a start type to be chosen.
void TestConfigurations::startTypeThatIsNeitherIsShown_data()
{
    QTest::addColumn<bool>("installed");
    QTest::newRow("service installed") << true;
    QTest::newRow("service not installed") << false;
}

void TestConfigurations::startTypeThatIsNeitherIsShown()
{
    QFETCH(bool, installed);
    if (installed) {
        Configurations first;
        QTRY_VERIFY_WITH_TIMEOUT(_isSettled(first, QStringLiteral("Stopped")), 10000);
    }
    QSettings(publicIni(*m_env), QSettings::IniFormat)
        .setValue(QStringLiteral("Daemon/DaemonStartType"), QStringLiteral("Automatic"));
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QCOMPARE(m_dialogs->boxes().size(), 1);
    QCOMPARE(m_dialogs->boxes().first().text,
             QStringLiteral("DaemonStartType in %1 is \"Automatic\", which is neither Auto nor Manual.\n%2")
                 .arg(publicIni(*m_env),
                      installed ? QStringLiteral("Choose the start type, then press Apply.")
                                : QStringLiteral("Set it to Auto or Manual in that file, then start the "
                                                 "controller again.")));
    auto *startType = panel.findChild<QComboBox *>(QStringLiteral("cbServiceStartType"));
    QCOMPARE(startType->currentIndex(), -1);
    QCOMPARE(ConfigHandler::instance()->value(ConfigHandlerKey::DaemonStartType), QStringLiteral("Automatic"));
    if (!installed) {
        QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Not Installed")), 10000);
        QCOMPARE(_query(ServiceCommand::QueryState), 0);
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    auto *ok = panel.findChild<QPushButton *>(QStringLiteral("btnOk"));
    panel.findChild<QAbstractButton *>(QStringLiteral("cbEnableAD"))->click();
    QVERIFY(!ok->isEnabled());
    startType->setCurrentIndex(1);
    QVERIFY(ok->isEnabled());
    ok->click();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QCOMPARE(ConfigHandler::instance()->value(ConfigHandlerKey::DaemonStartType), QStringLiteral("Auto"));
    QCOMPARE(_query(ServiceCommand::QueryStartType), 0);
    QCOMPARE(m_dialogs->boxes().size(), 1);
}

// Loading the settings fills the page's controls, which report changes;
// Apply stays off until something really differs from the ini.
void TestConfigurations::applyStaysOffUntilSomethingDiffers()
{
    QSettings ini(publicIni(*m_env), QSettings::IniFormat);
    ini.setValue(QStringLiteral("EnableAdCert"), QStringLiteral("True"));
    ini.setValue(QStringLiteral("AdServerUrl"), QStringLiteral("ldaps://directory.example.net"));
    ini.setValue(QStringLiteral("AdServerQueryBase"), QStringLiteral("dc=example,dc=net"));
    ini.sync();
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    auto *ok = panel.findChild<QPushButton *>(QStringLiteral("btnOk"));
    QVERIFY(!ok->isEnabled());
    auto *url = panel.findChild<QLineEdit *>(QStringLiteral("leServerUrl"));
    url->setText(QStringLiteral("ldaps://other.example.net"));
    QVERIFY(ok->isEnabled());
    url->setText(QStringLiteral("ldaps://directory.example.net"));
    QVERIFY(!ok->isEnabled());
}

void TestConfigurations::startCopiesTheIniIntoTheSystemScope()
{
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QVERIFY(panel.isReady());
    const QSettings copy(ConfigHandler::systemScopeIniPath(), QSettings::IniFormat);
    QCOMPARE(copy.value(QStringLiteral("listener/port")).toInt(), 8765);
    // The service was installed at start and is reported as stopped.
    QTRY_COMPARE(panel.findChild<QLabel *>(QStringLiteral("lbServiceStatus"))->text(), QStringLiteral("Stopped"));
    QVERIFY(panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->isEnabled());
    QVERIFY(!panel.findChild<QPushButton *>(QStringLiteral("btnServiceStop"))->isEnabled());
    QVERIFY(m_dialogs->boxes().isEmpty());
}

void TestConfigurations::startKeepsAnExistingSystemScopeDatabase()
{
    const QString target = QFileInfo(ConfigHandler::systemScopeIniPath()).absolutePath() + QStringLiteral("/data.db");
    QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
    QFile existing(target);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("kept");
    existing.close();
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QVERIFY(panel.isReady());
    QVERIFY(existing.open(QIODevice::ReadOnly));
    QCOMPARE(existing.readAll(), QByteArray("kept"));
}

// The real service runs under pylo-servicectl, installed with the
// controller's own program (the real one mounted over the idle stand-in
// beside the test, in this test's own mount namespace). The controller's
// start copies the settings into the system scope again, and the running
// service's logins keep working.
void TestConfigurations::startWhileTheServiceServes()
{
    if (const QString missing = mountedServiceMissing(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    const ServiceProgramMount mount(PYLO_SERVICE_PROGRAM);
    QVERIFY(mount.isMounted());
    InstalledService service(servicectl, m_stateFolder, m_env->publicDir());
    QVERIFY(service.preparePublicScope());
    QVERIFY2(service.installAndStart(mount.program()), service.output().constData());
    const pid_t instance = service.pid();
    _elevateThroughStandIn();

    Configurations panel;
    QVERIFY(_startedUp(panel));
    QVERIFY(panel.isReady());
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 15000);
    const QStringList runs = ElevationLog::lines(m_elevationLog);
    QCOMPARE(runs.size(), 1);
    QVERIFY2(runs.first().contains(QStringLiteral(" -setup ")), qPrintable(runs.first()));
    QVERIFY(m_dialogs->boxes().isEmpty());
    QCOMPARE(service.login(), 200L);
    QCOMPARE(service.pid(), instance);
}

void TestConfigurations::startUnderWayKeepsThePanelBusy_data()
{
    QTest::addColumn<bool>("serves");
    QTest::newRow("the start serves") << true;
    QTest::newRow("the start fails") << false;
}

// Another run starts the service (another administrator's controller, or
// pylo-servicectl -s in a terminal): the poll finds it stopped, with the
// notice of the start under way. The panel shows it busy, with the notice,
// and never invites a start while it lasts; once it is over the panel
// settles on what it left.
void TestConfigurations::startUnderWayKeepsThePanelBusy()
{
    QFETCH(bool, serves);
    _controlThroughStartUnderWayStandIn();
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    auto *start = panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"));
    QVERIFY(StartUnderWayStandIn::mark(m_underWay, 7));
    QTRY_VERIFY_WITH_TIMEOUT(_showsStartUnderWay(panel, 7), 10000);
    // Looked at after every report the panel takes, while the start lasts.
    bool invited = false;
    const auto look = [&] { invited = invited || start->isEnabled(); };
    ServiceControlHelper *control = ServiceControlHelper::instance();
    auto looking = std::make_unique<QObject>();
    connect(control, &ServiceControlHelper::stateChanged, looking.get(), look);
    connect(control, &ServiceControlHelper::startUnderWayChanged, looking.get(), look);

    QVERIFY(StartUnderWayStandIn::mark(m_underWay, 8));
    QTRY_VERIFY_WITH_TIMEOUT(_showsStartUnderWay(panel, 8), 10000);
    if (serves) {
        QProcess run;
        run.start(servicectl, control->commandArguments(ServiceCommand::Start));
        QVERIFY(run.waitForFinished(20000));
        QCOMPARE(run.exitCode(), 0);
        QVERIFY(_showsStartUnderWay(panel, 8));
    }
    // The start is over.
    looking.reset();
    QVERIFY(!invited);
    QVERIFY(QFile::remove(m_underWay));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, serves ? QStringLiteral("Running") : QStringLiteral("Stopped")),
                             15000);
    QVERIFY(m_dialogs->boxes().isEmpty());
}

// The panel's own start finds another run's under way, begun just before:
// it is no failure, the panel shows that start busy, and settles once it
// is over.
void TestConfigurations::ownStartThatFindsOneUnderWay()
{
    _controlThroughStartUnderWayStandIn();
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QVERIFY(StartUnderWayStandIn::mark(m_refused, 12));
    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(_showsStartUnderWay(panel, 12), 10000);
    // The start's run is over once its launcher is gone, the poll's alone
    // left: it reports the run's end before it goes.
    QTRY_COMPARE_WITH_TIMEOUT(ServiceControlHelper::instance()->findChildren<ShellExecuteExHelper *>().size(), 1,
                              10000);
    QVERIFY(m_dialogs->boxes().isEmpty());

    QVERIFY(QFile::remove(m_refused) && QFile::remove(m_underWay));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QVERIFY(m_dialogs->boxes().isEmpty());
    QCOMPARE(_query(ServiceCommand::QueryState), ServiceControlExitCode::stateStopped);
}

// An administrator's pylo-servicectl -s, whose terminal closed while the
// service (the start probe, installed by the panel) works through a long
// start: the start goes on without its run. A panel opened meanwhile shows
// it busy, with the notice, and never invites a start while it lasts; it
// settles on "Running" once the start is over, and its ■ stops the service.
void TestConfigurations::startOfAClosedTerminalKeepsThePanelBusy()
{
    if (const QString missing = mountedServiceMissing(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    const ServiceProgramMount mount(PYLO_START_PROBE);
    QVERIFY(mount.isMounted());
    QProcess terminal;
    const QString readyFile = _beginLongStart(terminal);
    QVERIFY(!readyFile.isEmpty());
    ServiceControlHelper *control = ServiceControlHelper::instance();
    // Published as soon as the service's process runs.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_stateFolder + QStringLiteral("/pylo-kestrum-db-service.running")),
                             60000);
    QCOMPARE(::kill(pid_t(terminal.processId()), SIGKILL), 0);
    QVERIFY(terminal.waitForFinished(30000));
    QCOMPARE(terminal.exitStatus(), QProcess::CrashExit);
    // The probe takes the pid file as it begins its start, which the run
    // may have published a moment before.
    QTRY_VERIFY_WITH_TIMEOUT(_servicePid() > 0, 30000);
    const pid_t instance = _servicePid();
    QCOMPARE(_query(ServiceCommand::QueryState), ServiceControlExitCode::stateStopped);

    Configurations panel;
    QVERIFY(_startedUp(panel));
    QVERIFY(panel.isReady());
    auto *start = panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"));
    // Looked at as the panel opens and after every report it takes, while
    // the start lasts.
    bool invited = false;
    const auto look = [&] {
        invited = invited || start->isEnabled() || _status(panel)->text() == QLatin1String("Stopped");
    };
    look();
    auto looking = std::make_unique<QObject>();
    connect(control, &ServiceControlHelper::stateChanged, looking.get(), look);
    connect(control, &ServiceControlHelper::startUnderWayChanged, looking.get(), look);
    QTRY_VERIFY_WITH_TIMEOUT(_showsStartUnderWay(panel), 20000);
    // Still busy at a later report of the same start.
    const qint64 first = ServiceStartNotice::find(_status(panel)->text());
    QTRY_VERIFY_WITH_TIMEOUT(_showsStartUnderWay(panel) && ServiceStartNotice::find(_status(panel)->text()) > first,
                             20000);
    QCOMPARE(_query(ServiceCommand::QueryState), ServiceControlExitCode::stateStopped);
    QCOMPARE(_servicePid(), instance);

    // The start is over.
    QVERIFY(QFile(readyFile).open(QIODevice::WriteOnly));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 60000);
    looking.reset();
    QVERIFY(!invited);
    QCOMPARE(_query(ServiceCommand::QueryState), ServiceControlExitCode::stateRunning);
    QCOMPARE(_servicePid(), instance);

    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStop"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 30000);
    QCOMPARE(_query(ServiceCommand::QueryState), ServiceControlExitCode::stateStopped);
    QVERIFY(!ServiceProcess::isAlive(instance));
    QVERIFY(m_dialogs->boxes().isEmpty());
}

void TestConfigurations::failedStartCopyLocksThePanel()
{
    // A folder in the ini's place makes the copy fail, also for root.
    QVERIFY(QDir().mkpath(ConfigHandler::systemScopeIniPath()));
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QVERIFY(!panel.isReady());
    // Apply tries the copy again.
    QVERIFY(panel.findChild<QPushButton *>(QStringLiteral("btnOk"))->isEnabled());
    QVERIFY(!panel.findChild<QWidget *>(QStringLiteral("cbServiceStartType"))->isEnabled());
    QVERIFY(QFileInfo(ConfigHandler::systemScopeIniPath()).isDir());
    QCOMPARE(m_dialogs->boxes().size(), 1);
    QVERIFY2(m_dialogs->boxes().first().text.endsWith(QStringLiteral("\nPress Apply to try again.")),
             qPrintable(m_dialogs->boxes().first().text));
}

void TestConfigurations::applyWhileStoppedWritesBothInis()
{
    _elevateThroughStandIn();
    Configurations panel;
    QTRY_COMPARE(panel.findChild<QLabel *>(QStringLiteral("lbServiceStatus"))->text(), QStringLiteral("Stopped"));
    auto *enableAd = panel.findChild<QAbstractButton *>(QStringLiteral("cbEnableAD"));
    QVERIFY(enableAd);
    QSignalSpy sizes(&panel, &Configurations::sig_suggestedSizeChanged);
    enableAd->click();
    QCOMPARE(sizes.size(), 1);
    QCOMPARE(sizes.at(0).at(0).toSize(), QSize(600, 520));
    _applyOnce(panel);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(ConfigHandler::instance()->value(ConfigHandlerKey::EnableAdCert), QStringLiteral("True"));
    const QSettings copy(ConfigHandler::systemScopeIniPath(), QSettings::IniFormat);
    QCOMPARE(copy.value(QStringLiteral("EnableAdCert")).toString(), QStringLiteral("True"));
    QVERIFY(_isSettled(panel, QStringLiteral("Stopped")));
    QCOMPARE(_query(ServiceCommand::QueryState), 1);
    QVERIFY(m_dialogs->boxes().isEmpty());
}

// One elevated run stops the service and starts it again with the new
// settings; the panel settles on "Running" once it is back.
void TestConfigurations::applyWhileRunningRestartsWithTheNewSettings()
{
    _elevateThroughStandIn();
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 15000);
    const pid_t instance = _servicePid();
    QVERIFY(instance != 0);
    panel.findChild<QAbstractButton *>(QStringLiteral("cbEnableAD"))->click();
    const QStringList runs = _applyCountingElevations(panel);
    QCOMPARE(runs.size(), 1);
    QVERIFY2(runs.first().contains(QStringLiteral(" -apply ")), qPrintable(runs.first()));
    const QSettings copy(ConfigHandler::systemScopeIniPath(), QSettings::IniFormat);
    QCOMPARE(copy.value(QStringLiteral("EnableAdCert")).toString(), QStringLiteral("True"));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 15000);
    QCOMPARE(ServiceControlHelper::instance()->exec(ServiceCommand::QueryState, true), 2);
    QVERIFY(_servicePid() != 0 && _servicePid() != instance);
    QVERIFY(!panel.findChild<QPushButton *>(QStringLiteral("btnOk"))->isEnabled());
    QVERIFY(m_dialogs->boxes().isEmpty());
}

void TestConfigurations::windowFollowsTheDirectorySettings_data()
{
    QTest::addColumn<bool>("directory");
    QTest::newRow("directory off") << false;
    QTest::newRow("directory on") << true;
}

void TestConfigurations::windowFollowsTheDirectorySettings()
{
    QFETCH(bool, directory);
    QSettings(publicIni(*m_env), QSettings::IniFormat)
        .setValue(QStringLiteral("EnableAdCert"), directory ? QStringLiteral("True") : QStringLiteral("False"));
    const QSize off(600, 420);
    const QSize on(600, 520);

    mainwindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.grab().size(), directory ? on : off);
    QCOMPARE(window.minimumSize(), window.maximumSize());
    // What Automatic means stands whole under the start type at either size.
    const auto hintShowsWhole = [&window] {
        const auto *hint = window.findChild<QLabel *>(QStringLiteral("lbStartTypeHint"));
        return hint && hint->isVisible() && hint->height() >= hint->heightForWidth(hint->width());
    };
    QVERIFY(hintShowsWhole());

    // The panel's first state is the answer of the query it runs once it
    // is shown: a start of the control program, which a loaded machine may
    // delay for many seconds. It is waited for until the panel has settled
    // on that answer; the bound, two runs of the control program each ended
    // by the time limit init() sets, only ends a panel that never answers.
    constexpr int kNoAnswerMs = 2 * 30000 + 10000;
    QVERIFY2(QTest::qWaitFor([&] { return _isSettled(*window.panel(), QStringLiteral("Stopped")); }, kNoAnswerMs),
             qPrintable(_status(*window.panel())->text()));
    window.findChild<QAbstractButton *>(QStringLiteral("cbEnableAD"))->click();
    QCOMPARE(window.grab().size(), directory ? off : on);
    QVERIFY(hintShowsWhole());

    // The longest things the panel says beside its busy animation read whole.
    QLabel *status = _status(*window.panel());
    window.findChild<QWidget *>(QStringLiteral("lbServiceStatusProgress"))->show();
    const QStringList longest = {
        ServiceStartNotice::text(611) + QStringLiteral(" That is longer than a start is waited for: \u25A0 stops it."),
        QStringLiteral("Starting the installer; the controller closes once it has started or the service is back"),
        QStringLiteral("The upgrade's steps are under way; the controller closes once they are over"),
        QStringLiteral("Waiting for an administrator's approval to uninstall the service.")};
    const auto placeOf = [&window](const QWidget *widget) {
        return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size());
    };
    for (const QString &text : longest) {
        status->setText(text);
        QCoreApplication::processEvents();
        QVERIFY(window.panel()->height() >= window.panel()->minimumSizeHint().height());
        QVERIFY2(status->height() >= status->heightForWidth(status->width()), qPrintable(text));
        for (const char *neighbour : {"btnServiceStart", "lbStartTypeHint", "gbServiceConfig"})
            QVERIFY2(!placeOf(status).intersects(placeOf(window.findChild<QWidget *>(QLatin1String(neighbour)))),
                     neighbour);
    }
}

// ▶'s run waited for another start and said so, then that start failed,
// and the run's own start failed after it: the notice it printed as it
// began to wait is no refusal, and its failure has its box.
void TestConfigurations::startThatWaitedThenFailedShowsItsBox()
{
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    const QByteArray cause = "The service ended while starting; see the log";
    const QString standIn = m_env->root() + QStringLiteral("/waited-then-failed");
    writeAnsweringStandIn(standIn, cause, ServiceStartNotice::text(40).toLatin1());
    ServiceControlHelper::instance()->setElevationProgram(standIn);

    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 20000);
    const QString text = m_dialogs->boxes().first().text;
    QVERIFY2(text.startsWith(QStringLiteral("The service could not be started: ") + QString::fromLatin1(cause))
                 && text.endsWith(QStringLiteral("Press \u25B6 to try again.")),
             qPrintable(text));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
}

// A start under way that has outlasted its starter's bound (its run was
// ended, and the service makes no progress) is held by no run: ■ comes on,
// and the notice says what it does; ■ runs one -t through pkexec, the panel
// says it waits for the approval while pkexec asks (a later report of the
// start included), and settles on Stopped. Within the bound ■ stays off, as for
// any start under way.
void TestConfigurations::startThatOutlastedItsStarterIsStopped()
{
    _controlThroughStartUnderWayStandIn();
    _elevateThroughStandIn();
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    auto *stop = panel.findChild<QPushButton *>(QStringLiteral("btnServiceStop"));
    const qint64 bound = ServiceStartNotice::starterBoundSeconds;
    QVERIFY(StartUnderWayStandIn::mark(m_underWay, bound));
    QTRY_VERIFY2_WITH_TIMEOUT(_showsStartUnderWay(panel, bound), qPrintable(_status(panel)->text()), 10000);

    QVERIFY(StartUnderWayStandIn::mark(m_underWay, bound + 1));
    QTRY_VERIFY_WITH_TIMEOUT(stop->isEnabled(), 10000);
    QCOMPARE(_status(panel)->text(), ServiceStartNotice::text(bound + 1)
                                         + QStringLiteral(" That is longer than a start is waited for: \u25A0 stops it."));
    QVERIFY(_status(panel)->isVisibleTo(&panel));
    QVERIFY(!panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->isEnabled());
    // The stop's approval waits until the test makes the gate file.
    const QString gate = m_env->root() + QStringLiteral("/stop-gate");
    _elevateThroughGate(gate, false);
    ServiceControlHelper *control = ServiceControlHelper::instance();
    const int before = ElevationLog::lines(m_elevationLog).size();
    // The click returns once ■'s command has ended: what the panel says
    // meanwhile is looked at from inside its wait, at each poll. The start
    // is reported longer first, then the approval is given.
    const QString asking = QStringLiteral("Waiting for an administrator's approval to stop the service.");
    bool marked = false;
    bool saidAtTheLaterReport = false;
    bool stopOffMeanwhile = true;
    const QMetaObject::Connection watch = connect(control, &ServiceControlHelper::polled, &panel, [&] {
        stopOffMeanwhile = stopOffMeanwhile && !stop->isEnabled();
        if (!marked) {
            marked = _status(panel)->text() == asking && StartUnderWayStandIn::mark(m_underWay, bound + 2);
        } else if (!saidAtTheLaterReport && control->startUnderWay() == bound + 2) {
            saidAtTheLaterReport = _status(panel)->text() == asking && _status(panel)->isVisibleTo(&panel);
            QFile(gate).open(QIODevice::WriteOnly);
        }
    });
    stop->click();
    disconnect(watch);
    QVERIFY(marked);
    QVERIFY(saidAtTheLaterReport);
    QVERIFY(stopOffMeanwhile);
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 15000);
    QCOMPARE(_elevatedOptions(before), QStringList({"-t"}));
    QVERIFY(!QFile::exists(m_underWay));
    QVERIFY(_isSettled(panel, QStringLiteral("Stopped")));
    QVERIFY(m_dialogs->boxes().isEmpty());
}

// A second administrator's controller, opened while another run's start
// holds the run lock (pylo-servicectl -s from a terminal, its service the
// start probe on a long start): the window is there at once, busy with the
// notice of the start under way, while the -setup of its start waits for
// the lock; the box that ends that wait names the start.
void TestConfigurations::startWaitingForAnotherRunShowsTheWindow()
{
    if (const QString missing = mountedServiceMissing(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    const ServiceProgramMount mount(PYLO_START_PROBE);
    QVERIFY(mount.isMounted());
    QProcess terminal;
    const QString readyFile = _beginLongStart(terminal);
    QVERIFY(!readyFile.isEmpty());
    ServiceControlHelper *control = ServiceControlHelper::instance();
    QTRY_VERIFY_WITH_TIMEOUT(_servicePid() > 0, 60000);
    // The panel's root runs wait for the terminal's a short while.
    m_env->setVariable("PYLO_SERVICECTL_LOCK_MS", QByteArray("3000"));

    mainwindow window;
    Configurations &panel = *window.panel();
    QVERIFY(panel.isStartingUp());
    QVERIFY(_showsStartUnderWay(panel));
    window.show();
    const int before = ElevationLog::lines(m_elevationLog).size();
    // Looked at after every poll while the start's -setup waits.
    bool shownWhileWaiting = false;
    auto looking = std::make_unique<QObject>();
    connect(control, &ServiceControlHelper::polled, looking.get(), [&] {
        shownWhileWaiting = shownWhileWaiting
                            || (panel.isStartingUp() && window.isVisible() && _showsStartUnderWay(panel)
                                && _elevatedOptions(before).contains(QStringLiteral("-setup")));
    });
    QVERIFY(_startedUp(panel));
    looking.reset();
    QVERIFY(shownWhileWaiting);
    QVERIFY(!panel.isReady());
    QCOMPARE(m_dialogs->boxes().size(), 1);
    const QString text = m_dialogs->boxes().first().text;
    QVERIFY2(text.contains(QStringLiteral("Another run of pylo-servicectl")) && ServiceStartNotice::find(text) >= 0,
             qPrintable(text));
    QVERIFY(_showsStartUnderWay(panel));

    // The start is over.
    QVERIFY(QFile(readyFile).open(QIODevice::WriteOnly));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 60000);
    QVERIFY(terminal.state() == QProcess::NotRunning || terminal.waitForFinished(30000));
    QCOMPARE(terminal.exitStatus(), QProcess::NormalExit);
    QCOMPARE(terminal.exitCode(), 0);
    QCOMPARE(m_dialogs->boxes().size(), 1);
}

// The window closed while its start's elevated command is waited for (the
// administrator still at pkexec's password): the command is not ended
// half-way; the window says it closes once the command is over, and the
// program ends then.
void TestConfigurations::closingWaitsForTheCommandUnderWay()
{
    _elevateThroughStandIn();
    m_dialogs->answerBoxes({QMessageBox::Yes});
    mainwindow window;
    Configurations &panel = *window.panel();
    window.show();
    bool heldOpen = false;
    bool setUpFirst = false;
    bool saidToTheEnd = false;
    // What the busy view shows while the close is held (the window closes
    // as the program ends).
    const auto saysClosing = [&] {
        return _status(panel)->isVisibleTo(&panel)
               && _status(panel)->text() == QStringLiteral("Closing once the command under way is over");
    };
    // Runs within the start's wait for its -setup, which began first.
    QTimer::singleShot(0, &window, [&] {
        QTest::mouseClick(window.findChild<QWidget *>(QStringLiteral("btnClose")), Qt::LeftButton, {},
                          QPoint(8, 8));
        heldOpen = window.isVisible() && panel.isStartingUp() && saysClosing();
    });
    const QMetaObject::Connection quitting = connect(qApp, &QCoreApplication::aboutToQuit, [&] {
        setUpFirst = !panel.isStartingUp();
        saidToTheEnd = saysClosing();
    });
    const int code = _execBounded();
    disconnect(quitting);
    QCOMPARE(code, 0);
    QVERIFY(heldOpen);
    QVERIFY(setUpFirst);
    QVERIFY(saidToTheEnd);
    QCOMPARE(m_dialogs->boxes().first().text, QStringLiteral("Do you want to exit this program?"));
    const QStringList runs = ElevationLog::lines(m_elevationLog);
    QVERIFY2(runs.size() == 1 && runs.first().contains(QStringLiteral(" -setup ")), qPrintable(runs.join('\n')));
}
void TestConfigurations::failedStartTellsWhoseSettingsRun_data()
{
    QTest::addColumn<bool>("longStart");
    QTest::addColumn<bool>("installed");
    QTest::newRow("approval refused") << false << true;
    QTest::newRow("approval refused, service not installed") << false << false;
    QTest::newRow("run lock held by a long start") << true << true;
}

// Another account's settings are in force when this account's controller
// opens, and its start's -setup fails: its approval is refused, or it gives
// up on the run lock that the other account's long start (pylo-servicectl -s
// on the start probe) holds. The box says whose settings run and that Apply
// replaces them, and Apply is on; the seconds of the start under way that
// the box names are those of when it is shown, not of when the wait began.
// Apply, once approved, makes the settings this account's: with one -apply,
// or, for a service that is not installed, with the start's -setup (which
// installs it, and copies nothing of another account's) and a copy.
void TestConfigurations::failedStartTellsWhoseSettingsRun()
{
    QFETCH(bool, longStart);
    QFETCH(bool, installed);
    if (::geteuid() != 0)
        QSKIP("Only root's copies serve more than one account");
    if (const QString missing = mountedServiceMissing(); longStart && !missing.isEmpty())
        QSKIP(qPrintable(missing));
    OtherAdministrator other(m_stateFolder, m_env->root() + QStringLiteral("/other"));
    QVERIFY2(other.prepare(), qPrintable(other.errorText()));
    std::unique_ptr<ServiceProgramMount> mount;
    QProcess terminal;
    QString readyFile;
    if (longStart) {
        mount = std::make_unique<ServiceProgramMount>(PYLO_START_PROBE);
        QVERIFY(mount->isMounted());
        QCOMPARE(other.run(QStringLiteral("-setup")), int(ServiceControlExitCode::done));
        readyFile = _beginLongStart(terminal);
        QVERIFY(!readyFile.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(_servicePid() > 0, 60000);
        m_env->setVariable("PYLO_SERVICECTL_LOCK_MS", QByteArray("3000"));
    } else if (installed) {
        _elevateThroughStandIn();
        {
            Configurations first;
            QTRY_VERIFY_WITH_TIMEOUT(_isSettled(first, QStringLiteral("Stopped")), 10000);
        }
        QCOMPARE(other.run(QStringLiteral("-apply")), int(ServiceControlExitCode::done));
        _elevateThroughStandIn(true);
    } else {
        QCOMPARE(other.run(QStringLiteral("-setup")), int(ServiceControlExitCode::done));
        QCOMPARE(_query(ServiceCommand::QueryState), 0);
        _elevateThroughStandIn(true);
    }
    QCOMPARE(SettingsOwnerNotice::otherOwner(ConfigHandler::systemRootPath()), other.name());
    const int boxesBefore = m_dialogs->boxes().size();

    Configurations panel;
    const qint64 opened = ServiceStartNotice::find(_status(panel)->text());
    QVERIFY(_startedUp(panel));
    QVERIFY(!panel.isReady());
    QCOMPARE(m_dialogs->boxes().size(), boxesBefore + 1);
    const QString text = m_dialogs->boxes().last().text;
    // A run lock held says itself to wait and try again.
    QVERIFY2(text.startsWith(QStringLiteral("The service settings could not be copied for the service: "))
                 && text.contains(QLatin1Char('\n') + SettingsOwnerNotice::text(other.name()))
                 && text.endsWith(longStart ? SettingsOwnerNotice::text(other.name())
                                            : QStringLiteral("\nPress Apply to try again."))
                 && text.count(QStringLiteral("try again")) == 1,
             qPrintable(text));
    auto *ok = panel.findChild<QPushButton *>(QStringLiteral("btnOk"));
    QVERIFY(ok->isEnabled());
    if (!longStart) {
        _elevateThroughStandIn();
        if (installed) {
            _applyOnce(panel);
            if (QTest::currentTestFailed())
                return;
        } else {
            const QStringList runs = _applyCountingElevations(panel);
            QVERIFY2(runs.size() == 2 && runs.first().contains(QStringLiteral(" -setup "))
                         && runs.last().contains(QStringLiteral(" -copy-ini ")),
                     qPrintable(runs.join(QLatin1Char('\n'))));
            QVERIFY(!ok->isEnabled());
            QCOMPARE(_query(ServiceCommand::QueryState), 1);
        }
        QVERIFY(SettingsOwnerNotice::otherOwner(ConfigHandler::systemRootPath()).isEmpty());
        QVERIFY(SettingsOwnerNotice::namesThisAccount(ConfigHandler::systemRootPath()));
        QCOMPARE(m_dialogs->boxes().size(), boxesBefore + 1);
        return;
    }
    QVERIFY2(text.contains(QStringLiteral("Another run of pylo-servicectl")), qPrintable(text));
    // The -setup began its 3 s wait once the panel had opened.
    const qint64 told = ServiceStartNotice::find(text);
    QVERIFY(opened >= 0);
    QVERIFY2(told >= opened + 3, qPrintable(QStringLiteral("opened at %1 s, told %2 s").arg(opened).arg(told)));
    QProcess query;
    query.start(servicectl, ServiceControlHelper::instance()->commandArguments(ServiceCommand::QueryState));
    QVERIFY(query.waitForFinished(20000));
    const qint64 now = ServiceStartNotice::find(QString::fromLocal8Bit(query.readAllStandardOutput()));
    QVERIFY2(told <= now, qPrintable(QStringLiteral("told %1 s, queried %2 s").arg(told).arg(now)));

    // The start is over.
    QVERIFY(QFile(readyFile).open(QIODevice::WriteOnly));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 60000);
    QVERIFY(terminal.state() == QProcess::NotRunning || terminal.waitForFinished(30000));
    QCOMPARE(terminal.exitCode(), 0);
    QVERIFY(ok->isEnabled());
    QCOMPARE(m_dialogs->boxes().size(), boxesBefore + 1);
}

// ▶'s elevated run is killed while the service (the start probe, on a long
// start) is starting: the start goes on without it. The box says that the
// run gave no verdict and that its start may go on, and does not invite ▶;
// the panel shows the start under way and settles on Running once it is
// over.
void TestConfigurations::startWhoseRunWasKilledMayGoOn()
{
    if (const QString missing = mountedServiceMissing(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    const ServiceProgramMount mount(PYLO_START_PROBE);
    QVERIFY(mount.isMounted());
    _elevateThroughStandIn();
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    const QString readyFile = m_env->root() + QStringLiteral("/ready");
    m_env->setVariable("PYLO_START_PROBE_WORK_MS", QByteArray("600000"));
    m_env->setVariable("PYLO_START_PROBE_READY_FILE", QFile::encodeName(readyFile));
    // pkexec as it runs the command: in its own process, whose id it leaves.
    const QString runPid = m_env->root() + QStringLiteral("/run-pid");
    const QString standIn = m_env->root() + QStringLiteral("/pid-pkexec");
    {
        QFile script(standIn);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho $$ > '" + QFile::encodeName(runPid) + "'\nexec \"$@\"\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    ServiceControlHelper::instance()->setElevationProgram(standIn);

    // ▶ waits for its run: the run is killed from inside that wait, once
    // the service is starting.
    pid_t instance = 0;
    bool killed = false;
    const QMetaObject::Connection killer = connect(ServiceControlHelper::instance(), &ServiceControlHelper::polled,
                                                   &panel, [&] {
        if (killed || !QFile::exists(m_stateFolder + QStringLiteral("/pylo-kestrum-db-service.running"))
            || _servicePid() <= 0)
            return;
        QFile pidFile(runPid);
        const pid_t run = pidFile.open(QIODevice::ReadOnly) ? pid_t(pidFile.readAll().trimmed().toInt()) : 0;
        instance = _servicePid();
        killed = run > 0 && ::kill(run, SIGKILL) == 0;
    });
    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    disconnect(killer);
    QVERIFY(killed);

    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 20000);
    const QString text = m_dialogs->boxes().first().text;
    QVERIFY2(text.startsWith(QStringLiteral("The start of the service gave no verdict: "))
                 && text.contains(QStringLiteral("\nThe start it made may go on.\n"))
                 && ServiceStartNotice::find(text) >= 0 && !text.contains(QStringLiteral("\u25B6")),
             qPrintable(text));
    QTRY_VERIFY_WITH_TIMEOUT(_showsStartUnderWay(panel), 10000);
    QCOMPARE(_servicePid(), instance);

    // The start is over.
    QVERIFY(QFile(readyFile).open(QIODevice::WriteOnly));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 60000);
    QCOMPARE(_servicePid(), instance);
    QCOMPARE(m_dialogs->boxes().size(), 1);
}

// A process of any account that holds the pid file is named in the refused
// start's box with its command line: the box shows it as it stands, never
// as markup that would restyle or hide the message, and keeps its line
// breaks.
void TestConfigurations::holdersMarkupShowsAsText()
{
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    const QByteArray pidFile = QFile::encodeName(m_stateFolder + QStringLiteral("/pylo-kestrum-db-service.pid"));
    const QByteArray name = "<font size=7>The service was stopped.</font><font color='#efefef' size=1>";
    const pid_t holder = ::fork();
    if (holder == 0) {
        // The lock stays through exec with the descriptor open.
        const int fd = ::open(pidFile.constData(), O_RDWR | O_CREAT, 0644);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0)
            ::_exit(1);
        char *const argv[] = {const_cast<char *>(name.constData()), const_cast<char *>("60"), nullptr};
        ::execv("/bin/sleep", argv);
        ::_exit(1);
    }
    QVERIFY(holder > 0);
    const auto end = qScopeGuard([holder] {
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
    });
    QTRY_COMPARE_WITH_TIMEOUT(_servicePid(), holder, 10000);
    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 20000);
    const ScriptedDialogs::Box box = m_dialogs->boxes().first();
    QVERIFY2(box.text.section(QLatin1Char('\n'), 0, 0).contains(QString::fromLatin1(name))
                 && box.text.contains(QLatin1Char('\n')),
             qPrintable(box.text));
    // Taken for markup, unless told otherwise.
    QVERIFY(Qt::mightBeRichText(box.text));
    QCOMPARE(box.format, Qt::PlainText);
}

QTEST_MAIN(TestConfigurations)
void TestConfigurations::closingDuringAnApprovalWaitsForTheCommand_data()
{
    QTest::addColumn<bool>("start");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<int>("stateAfter");
    QTest::addColumn<QString>("box");
    QTest::newRow("start approved") << true << false << 2 << QString();
    QTest::newRow("start refused") << true << true << 1
                                   << QStringLiteral("The service could not be started: Administrator rights were "
                                                     "refused or could not be asked for; nothing was changed.\n"
                                                     "Open the controller again and press \u25B6 to try again.");
    QTest::newRow("stop approved") << false << false << 1 << QString();
    QTest::newRow("stop refused") << false << true << 2
                                  << QStringLiteral("The service could not be stopped: Administrator rights were "
                                                    "refused or could not be asked for; nothing was changed.\n"
                                                    "Open the controller again and press \u25A0 to try again.");
}

// The window closed while ▶ or ■ waits for its approval: the close is held
// and said, a second ✕ asks nothing, and the command runs to its end once
// the approval is given or refused; a refusal's box, worded for a program
// that closes, is answered before the program ends.
void TestConfigurations::closingDuringAnApprovalWaitsForTheCommand()
{
    QFETCH(bool, start);
    QFETCH(bool, refused);
    QFETCH(int, stateAfter);
    QFETCH(QString, box);
    _elevateThroughStandIn(false, QByteArray(), false);
    mainwindow window;
    Configurations &panel = *window.panel();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(_startedUp(panel));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    if (!start) {
        panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 15000);
    }
    // The approval is given or refused once the test makes the gate file.
    const QString gate = m_env->root() + QStringLiteral("/approval-gate");
    _elevateThroughGate(gate, refused);
    ServiceControlHelper *control = ServiceControlHelper::instance();
    m_dialogs->answerBoxes({QMessageBox::Yes});
    const int before = ElevationLog::lines(m_elevationLog).size();
    auto *close = window.findChild<QWidget *>(QStringLiteral("btnClose"));
    const QString closing = QStringLiteral("Closing once the command under way is over");
    bool closed = false;
    bool heldOpen = false;
    // Inside the command's wait, at the polls: ✕ while the approval is
    // asked, then ✕ again once the close is held, then the approval.
    const QMetaObject::Connection closer = connect(control, &ServiceControlHelper::polled, &window, [&] {
        if (!closed && control->approvalAsked()) {
            closed = true;
            QTest::mouseClick(close, Qt::LeftButton, {}, QPoint(8, 8));
        } else if (closed && !heldOpen) {
            heldOpen = window.isVisible() && panel.isCommandUnderWay() && _status(panel)->text() == closing
                       && _status(panel)->isVisibleTo(&panel);
            QTest::mouseClick(close, Qt::LeftButton, {}, QPoint(8, 8));
            QFile(gate).open(QIODevice::WriteOnly);
        }
    });
    bool commandOverAtQuit = false;
    int boxesAtQuit = -1;
    const QMetaObject::Connection quitting = connect(qApp, &QCoreApplication::aboutToQuit, [&] {
        commandOverAtQuit = !panel.isCommandUnderWay();
        boxesAtQuit = m_dialogs->boxes().size();
    });
    QTimer::singleShot(0, &window, [&panel, start] {
        panel.findChild<QPushButton *>(start ? QStringLiteral("btnServiceStart") : QStringLiteral("btnServiceStop"))
            ->click();
    });
    const int code = _execBounded();
    disconnect(closer);
    disconnect(quitting);
    QCOMPARE(code, 0);
    QVERIFY(closed);
    QVERIFY(heldOpen);
    QVERIFY(commandOverAtQuit);
    QCOMPARE(_elevatedOptions(before), QStringList({start ? "-s" : "-t"}));
    QCOMPARE(_query(ServiceCommand::QueryState), stateAfter);
    QCOMPARE(boxesAtQuit, box.isEmpty() ? 1 : 2);
    QCOMPARE(m_dialogs->boxes().first().text, QStringLiteral("Do you want to exit this program?"));
    if (!box.isEmpty())
        QCOMPARE(m_dialogs->boxes().last().text, box);
}

#include "tst_configurations.moc"
