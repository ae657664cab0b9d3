#include "controller/Configurations.h"
#include "controller/ServiceControlHelper.h"
#include "controller/mainwindow.h"
#include "app/servicelink/DaemonSettings.h"
#include "common/ConfigHandler.h"
#include "servicecontrol/ServiceControlExitCode.h"
#include "servicecontrol/SettingsOwnerNotice.h"
#include "storage/LocalStorage.h"
#include "tests/controller/ConfigurationsFixture.h"
#include "tests/controller/ElevationLog.h"
#include "tests/controller/OtherAdministrator.h"
#include "tests/controller/ServiceProgramMount.h"
#include "tests/controller/StartUnderWayStandIn.h"
#include "tests/service/InstalledService.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HttpsTestClient.h"
#include "upgrade/CUpgrade.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Counts the debug lines that hold a text while it lives, passing every
// line on to the handler before it.
class DebugLineCounter
{
public:
    explicit DebugLineCounter(const QString &text)
    {
        s_text = text;
        s_count = 0;
        s_previous = qInstallMessageHandler(&DebugLineCounter::handle);
    }
    ~DebugLineCounter() { qInstallMessageHandler(s_previous); }
    int count() const { return s_count; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (message.contains(s_text))
            ++s_count;
        s_previous(type, context, message);
    }

    static inline QString s_text;
    static inline std::atomic<int> s_count{0};
    static inline QtMessageHandler s_previous = nullptr;
};

// The HTTP status of the private user's login at the service where the
// management program looks for it (DaemonSettings of the public ini).
long loginWhereTheManagementProgramLooks(const QString &caFile)
{
    const DaemonSettings daemon = DaemonSettings::read(*ConfigHandler::instance());
    if (daemon.host != QLatin1String("127.0.0.1") || daemon.port <= 0)
        return 0;
    HttpsTest::ClientRequest request;
    request.method = "POST";
    request.target = "/Quenta/v1/DataStorage/Login";
    const QByteArray user =
        QByteArray(LocalStorage::kPrivateUserName) + ':' + InstalledService::privatePassword().toLatin1();
    request.headers = {"Authorization: Basic " + user.toBase64(), "Content-Type: application/octet-stream"};
    request.body = "Empty";
    return HttpsTest::Client(caFile).send(quint16(daemon.port), request).status;
}


const QByteArray serverOffer = "{ \"Info_id\" : 7, \"Version\" : \"v2.0.0\", \"AppName\" : "
                               "\"PyloSetup.exe\", \"AppSize\" : 20000 }";
const QByteArray newerHandOver = "{ \"Info_id\" : 666, \"Version\" : \"v99.0.0\", \"AppName\" : "
                                 "\"Other.exe\", \"AppSize\" : 1 }";
}

namespace {
// Download, then Install once the download gives the button back, then
// Continue.
int takeOffer(QDialog &dialog)
{
    auto *action = dialog.findChild<QPushButton *>(QStringLiteral("actionButton"));
    action->click();
    if (!QTest::qWaitFor([action] { return action->isEnabled(); }, 30000))
        return int(QDialog::Rejected);
    action->click();
    action->click();
    return dialog.result();
}
}

// The upgrade's steps on the panel, the management program's hand-over, what
// the panel tells of other accounts' settings, and Apply's journeys with the
// real service.
class TestConfigurationsUpgrade : public ConfigurationsFixture
{
    Q_OBJECT

private slots:
    void applyOnATakenPort();
    void portAdviceFollowedWordForWord();
    void startFromAnotherAccountKeepsItsSettings();
    void takeoverIsToldAtTheNextPoll();
    void editedPasswordReachesTheInstalledService();
    void applyThatCannotRestartTheService();
    void handOverIsOnlyAHint_data();
    void handOverIsOnlyAHint();
    void handOverWithTheServerUnreached();
    void upgradeWithoutInstallerRestoresTheService_data();
    void upgradeWithoutInstallerRestoresTheService();
    void refusedUpgradeStepRestoresTheService_data();
    void refusedUpgradeStepRestoresTheService();
    void upgradeFromAnotherAccountKeepsItsSettings();
    void installerGoneAtTheInstallClickLeavesTheService();
    void panelSaysWhileTheHandlerTakesTheInstaller();
    void takeoverAmongOtherAccountsIsNotTold();
    void ownTerminalApplyEndsTheTakeoverNotice();
    void applyStaysOffWhileTheInstallerIsStarted();
    void closingWaitsForTheInstallersStart();
    void upgradeWaitsForAStartUnderWay();
    void offerFollowsTheStartsBoxes_data();
    void offerFollowsTheStartsBoxes();
    void refusedRestartAfterARefusedStepIsOneBox();
    void upgradeGoesOnWhateverTheStopTakes_data();
    void upgradeGoesOnWhateverTheStopTakes();
    void closingKeepsTheBoxOfARefusedApply();
    void restoreMetByAStartUnderWayKeepsToWhatWorks();
    void upgradeOfferedDuringACommandIsNotBegun_data();
    void upgradeOfferedDuringACommandIsNotBegun();
    void upgradeTakenDuringAQueryBeginsAfterIt();
private:
    QString _slowStopApproval(bool refused, const QString &gate = QString());
    void _queryThroughGate(const QString &gate);
    void _startTheService();
    QString _holdInstallerAtTheHandler(Configurations &panel);
    void _letTheHandlerFail(const QString &release) const;
    void _handTheInstallerTo(const QByteArray &script);
    void _takeTheOffer();
};

// Apply restarts a running service whose port another program took
// meanwhile: the settings are copied, and the advice is about the port.
void TestConfigurationsUpgrade::applyOnATakenPort()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::AnyIPv4));
    QSettings(publicIni(*m_env), QSettings::IniFormat).setValue(QStringLiteral("listener/port"), holder.serverPort());
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 15000);
    m_env->setVariable("PYLO_IDLE_SERVICE_FAILS", QByteArray("1"));
    panel.findChild<QAbstractButton *>(QStringLiteral("cbEnableAD"))->click();
    panel.findChild<QPushButton *>(QStringLiteral("btnOk"))->click();
    QCOMPARE(m_dialogs->boxes().size(), 1);
    const QString text = m_dialogs->boxes().first().text;
    QVERIFY2(text.startsWith(QStringLiteral("The settings were copied, but the service could not take them: "))
                 && text.contains(QStringLiteral("port %1 is taken by another program").arg(holder.serverPort()))
                 && text.contains(QStringLiteral("the service is installed with start type Manual and stopped."))
                 && text.endsWith(QStringLiteral("\nEnd the program that holds the port and press \u25B6, or set "
                                                 "another port, the same, as port under [listener] and as DaemonPort "
                                                 "under [Daemon] in %1, then start the controller again and press "
                                                 "\u25B6.")
                                      .arg(publicIni(*m_env))),
             qPrintable(text));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
}

// The real service, whose port another program holds: the box's advice,
// followed word for word (both keys of the public ini set to another port,
// the controller started again, ▶), brings up a service that the
// management program finds where it looks.
void TestConfigurationsUpgrade::portAdviceFollowedWordForWord()
{
    if (const QString missing = mountedServiceMissing(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    const ServiceProgramMount mount(PYLO_SERVICE_PROGRAM);
    QVERIFY(mount.isMounted());
    InstalledService service(servicectl, m_stateFolder, m_env->publicDir());
    QVERIFY(service.preparePublicScope());
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::AnyIPv4));
    {
        QSettings ini(publicIni(*m_env), QSettings::IniFormat);
        ini.setValue(QStringLiteral("listener/port"), holder.serverPort());
        ini.setValue(QStringLiteral("Daemon/DaemonHost"), QStringLiteral("127.0.0.1"));
        ini.setValue(QStringLiteral("Daemon/DaemonPort"), holder.serverPort());
    }
    auto panel = std::make_unique<Configurations>();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(*panel, QStringLiteral("Stopped")), 10000);
    panel->findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 30000);
    const QString advice = m_dialogs->boxes().first().text.section(QLatin1Char('\n'), -1);
    QCOMPARE(advice, QStringLiteral("End the program that holds the port and press \u25B6, or set another port, the "
                                    "same, as port under [listener] and as DaemonPort under [Daemon] in %1, then "
                                    "start the controller again and press \u25B6.")
                         .arg(publicIni(*m_env)));

    // Another port, the same, under both keys of the file named.
    const quint16 port = ChildProcess::freePort();
    {
        QSettings ini(publicIni(*m_env), QSettings::IniFormat);
        ini.setValue(QStringLiteral("listener/port"), port);
        ini.setValue(QStringLiteral("Daemon/DaemonPort"), port);
    }
    // The controller started again, and ▶.
    panel.reset();
    panel = std::make_unique<Configurations>();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(*panel, QStringLiteral("Stopped")), 10000);
    panel->findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(*panel, QStringLiteral("Running")), 30000);
    QCOMPARE(m_dialogs->boxes().size(), 1);
    QCOMPARE(loginWhereTheManagementProgramLooks(service.caFile()), 200L);
}

// The service runs with the settings another account's controller start
// copied: this account's start copies nothing, shows whose settings they
// are, and keeps Apply on, whose copy replaces them.
void TestConfigurationsUpgrade::startFromAnotherAccountKeepsItsSettings()
{
    if (::geteuid() != 0)
        QSKIP("Only root's copies serve more than one account");
    OtherAdministrator other(m_stateFolder, m_env->root() + QStringLiteral("/other"));
    QVERIFY2(other.prepare(), qPrintable(other.errorText()));
    QCOMPARE(other.run(QStringLiteral("-setup")), int(ServiceControlExitCode::done));
    QFile systemIni(ConfigHandler::systemScopeIniPath());
    QVERIFY(systemIni.open(QIODevice::ReadOnly));
    const QByteArray otherSettings = systemIni.readAll();
    systemIni.close();

    _elevateThroughStandIn();
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QVERIFY(panel.isReady());
    QVERIFY(systemIni.open(QIODevice::ReadOnly));
    QCOMPARE(systemIni.readAll(), otherSettings);
    systemIni.close();
    QCOMPARE(m_dialogs->boxes().size(), 1);
    QCOMPARE(m_dialogs->boxes().first().icon, QMessageBox::Information);
    QCOMPARE(m_dialogs->boxes().first().text, SettingsOwnerNotice::text(other.name()));

    _applyOnce(panel);
    if (QTest::currentTestFailed())
        return;
    const QSettings copy(ConfigHandler::systemScopeIniPath(), QSettings::IniFormat);
    QCOMPARE(copy.value(QStringLiteral("listener/port")).toInt(), 8765);
    QCOMPARE(m_dialogs->boxes().size(), 1);
}

// Another account's Apply takes the settings over while this account's
// controller is open: its panel says so at its next poll, once, and turns
// Apply on, whose copy takes them back.
void TestConfigurationsUpgrade::takeoverIsToldAtTheNextPoll()
{
    if (::geteuid() != 0)
        QSKIP("Only root's copies serve more than one account");
    OtherAdministrator other(m_stateFolder, m_env->root() + QStringLiteral("/other"));
    QVERIFY2(other.prepare(), qPrintable(other.errorText()));

    _elevateThroughStandIn();
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    auto *ok = panel.findChild<QPushButton *>(QStringLiteral("btnOk"));
    QVERIFY(!ok->isEnabled());
    QByteArray output;
    QVERIFY2(other.run(QStringLiteral("-apply"), &output) == int(ServiceControlExitCode::done),
             output.constData());
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 10000);
    QCOMPARE(m_dialogs->boxes().first().icon, QMessageBox::Information);
    QCOMPARE(m_dialogs->boxes().first().text, SettingsOwnerNotice::takenOverText(other.name()));
    QVERIFY(ok->isEnabled());
    // Told once: the polls after it say nothing more.
    QSignalSpy polls(ServiceControlHelper::instance(), &ServiceControlHelper::polled);
    QTRY_VERIFY_WITH_TIMEOUT(polls.size() >= 3, 10000);
    QCOMPARE(m_dialogs->boxes().size(), 1);

    _applyOnce(panel);
    if (QTest::currentTestFailed())
        return;
    const QSettings copy(ConfigHandler::systemScopeIniPath(), QSettings::IniFormat);
    QCOMPARE(copy.value(QStringLiteral("listener/port")).toInt(), 8765);
    QVERIFY(SettingsOwnerNotice::otherOwner(ConfigHandler::systemRootPath()).isEmpty());
    QCOMPARE(m_dialogs->boxes().size(), 1);
}

// README's way to change a password for the installed service, word for
// word: the public ini edited by hand while the controller is open turns
// Apply on at the next poll; Apply copies it and restarts the real service,
// which takes the new password and refuses the old one. Apply is off again
// until the ini changes again.
void TestConfigurationsUpgrade::editedPasswordReachesTheInstalledService()
{
    if (const QString missing = mountedServiceMissing(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    const ServiceProgramMount mount(PYLO_SERVICE_PROGRAM);
    QVERIFY(mount.isMounted());
    InstalledService service(servicectl, m_stateFolder, m_env->publicDir());
    QVERIFY(service.preparePublicScope());
    QVERIFY2(service.installAndStart(mount.program()), service.output().constData());
    _elevateThroughStandIn();
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 15000);
    auto *ok = panel.findChild<QPushButton *>(QStringLiteral("btnOk"));
    QVERIFY(!ok->isEnabled());

    const QString newPassword = QStringLiteral("Ffffffffffffffffffffff6");
    {
        QSettings ini(publicIni(*m_env), QSettings::IniFormat);
        ini.setValue(QStringLiteral("System/PrivateUserPassword"), newPassword);
    }
    QTRY_VERIFY_WITH_TIMEOUT(ok->isEnabled(), 10000);
    _applyOnce(panel);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(service.privateLogin(newPassword).status, 200L, 15000);
    QCOMPARE(service.login(), 401L);
    QSignalSpy polls(ServiceControlHelper::instance(), &ServiceControlHelper::polled);
    QTRY_VERIFY_WITH_TIMEOUT(polls.size() >= 3, 10000);
    QVERIFY(!ok->isEnabled());
    QVERIFY(m_dialogs->boxes().isEmpty());
    // What was copied is kept as a digest, owner-only, never as the password.
    QFile copied(publicIni(*m_env) + QStringLiteral(".copied"));
    QCOMPARE(copied.permissions() & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);
    QVERIFY(copied.open(QIODevice::ReadOnly));
    QVERIFY(!copied.readAll().contains(newPassword.toLatin1()));
}

// The settings are copied but the service ends while it starts again: a
// message with the reason, the panel on "Stopped", nothing left to copy.
void TestConfigurationsUpgrade::applyThatCannotRestartTheService()
{
    _elevateThroughStandIn();
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 15000);
    m_env->setVariable("PYLO_IDLE_SERVICE_FAILS", QByteArray("1"));
    panel.findChild<QAbstractButton *>(QStringLiteral("cbEnableAD"))->click();
    QCOMPARE(_applyCountingElevations(panel).size(), 1);
    QCOMPARE(m_dialogs->boxes().size(), 1);
    const QString text = m_dialogs->boxes().first().text;
    QVERIFY2(text.startsWith(QStringLiteral("The settings were copied, but the service could not take them: "))
                 && text.contains(QStringLiteral("ended while starting"))
                 && text.endsWith(QStringLiteral("then start the service with \u25B6.")),
             qPrintable(text));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QCOMPARE(_query(ServiceCommand::QueryState), 1);
    const QSettings copy(ConfigHandler::systemScopeIniPath(), QSettings::IniFormat);
    QCOMPARE(copy.value(QStringLiteral("EnableAdCert")).toString(), QStringLiteral("True"));
    QVERIFY(!panel.findChild<QPushButton *>(QStringLiteral("btnOk"))->isEnabled());
}

// The management program's hand-over file is read and deleted at start; its
// version only makes the panel ask the update server, whose answer alone
// opens the upgrade dialog (with the server's offer, never the file's).
void TestConfigurationsUpgrade::handOverIsOnlyAHint_data()
{
    QTest::addColumn<QByteArray>("handOver");
    QTest::addColumn<bool>("asLink");
    QTest::addColumn<bool>("foreign");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("dialog");
    QTest::addColumn<bool>("notConfirmedBox");

    QTest::newRow("newer, server offers") << newerHandOver << false << false << serverOffer << true << false;
    QTest::newRow("newer, server declines") << newerHandOver << false << false << serverDeclines << false << true;
    QTest::newRow("newer without v") << QByteArray("{\"Version\":\"2.0.0\"}") << false << false << serverDeclines
                                     << false << true;
    QTest::newRow("not newer") << QByteArray("{\"Version\":\"v1.0.0\"}") << false << false << serverDeclines
                               << false << false;
    QTest::newRow("unreadable") << QByteArray("{\"Version\":") << false << false << serverDeclines << false
                                << false;
    QTest::newRow("no version") << QByteArray("{\"Info_id\":7}") << false << false << serverDeclines << false
                                << false;
    QTest::newRow("zero byte ends it") << QByteArray("{\"Version\":\"v99\"}\0garbage", 24) << false << false
                                       << serverDeclines << false << true;
    QTest::newRow("link to a newer offer") << newerHandOver << true << false << serverDeclines << false << false;
    QTest::newRow("someone else's newer offer") << newerHandOver << false << true << serverDeclines << false
                                                << false;
    QTest::newRow("oversized newer offer") << newerHandOver + QByteArray(70000, ' ') << false << false
                                           << serverDeclines << false << false;
}

void TestConfigurationsUpgrade::handOverIsOnlyAHint()
{
    QFETCH(QByteArray, handOver);
    QFETCH(bool, asLink);
    QFETCH(bool, foreign);
    QFETCH(QByteArray, answer);
    QFETCH(bool, dialog);
    QFETCH(bool, notConfirmedBox);

    const QString folder = ConfigHandler::publicAppFolderPath();
    QVERIFY(QDir().mkpath(folder));
    const QString handOverPath = folder + QStringLiteral("/upgrade_info");
    const QString written = asLink ? m_env->root() + QStringLiteral("/offer") : handOverPath;
    {
        QFile file(written);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(handOver), qint64(handOver.size()));
    }
    if (asLink)
        QVERIFY(QFile::link(written, handOverPath));
    if (foreign && ::geteuid() != 0)
        QSKIP("Only root can give a file to another user");
    if (foreign)
        QCOMPARE(::chown(QFile::encodeName(handOverPath).constData(), 65534, 65534), 0);
    m_serverAnswer = answer;
    QString shownVersion;
    m_dialogs->answerDialogs([&shownVersion](QDialog &upgradeDialog) {
        shownVersion = upgradeDialog.findChild<QLabel *>(QStringLiteral("versionLabel"))->text();
        return int(QDialog::Rejected);
    });
    QSignalSpy checked(CUpgrade::instance(), &CUpgrade::sigUpgradeChecked);
    const int requestsBefore = m_updateServer.requests().size();

    Configurations panel;
    QVERIFY(_startedUp(panel));
    // The hand-over is read once the start's command has set the service up.
    QStringList boxes;
    for (const ScriptedDialogs::Box &box : m_dialogs->boxes())
        boxes.append(box.text);
    QVERIFY2(panel.isReady() && !QFileInfo(handOverPath).exists() && !QFileInfo(handOverPath).isSymLink(),
             qPrintable(boxes.join(QLatin1Char('\n'))));
    if (asLink)
        QVERIFY(QFileInfo::exists(written));
    QVERIFY(checked.wait(15000));
    QCOMPARE(checked.first().first().toBool(), answer == serverOffer);
    // The dialog follows the server's offer on the next pass of the loop.
    QCoreApplication::processEvents();

    const QList<ScriptedHttpsServer::Request> requests = m_updateServer.requests();
    QCOMPARE(requests.size(), requestsBefore + 1);
    QCOMPARE(requests.last().target, versionQuery);
    QCOMPARE(m_dialogs->dialogNames(), dialog ? QStringList{QStringLiteral("UpgradeDialog")} : QStringList());
    if (dialog)
        QCOMPARE(shownVersion, QStringLiteral("v2.0.0"));
    int informations = 0;
    for (const ScriptedDialogs::Box &box : m_dialogs->boxes())
        informations += box.icon == QMessageBox::Information ? 1 : 0;
    QCOMPARE(informations, notConfirmedBox ? 1 : 0);
}

// The update server hangs up before it answers: the box says that it could
// not be reached, not that it declined the newer version.
void TestConfigurationsUpgrade::handOverWithTheServerUnreached()
{
    const QString folder = ConfigHandler::publicAppFolderPath();
    QVERIFY(QDir().mkpath(folder));
    QFile handOver(folder + QStringLiteral("/upgrade_info"));
    QVERIFY(handOver.open(QIODevice::WriteOnly));
    QCOMPARE(handOver.write(newerHandOver), qint64(newerHandOver.size()));
    handOver.close();
    m_serverBehaviour = ScriptedHttpsServer::Behaviour::CloseUnanswered;
    QSignalSpy checked(CUpgrade::instance(), &CUpgrade::sigUpgradeChecked);

    Configurations panel;
    // The server is asked at the end of the start, which a loaded machine
    // may delay for many seconds.
    QVERIFY(_startedUp(panel));
    QVERIFY(checked.wait(15000));
    QCOMPARE(checked.first().first().toBool(), false);
    QCOMPARE(m_dialogs->boxes().size(), 1);
    const QString text = m_dialogs->boxes().first().text;
    QVERIFY2(text.startsWith(QStringLiteral(
                 "The newer version could not be confirmed: the update server could not "
                 "be reached: "))
                 && text.endsWith(QStringLiteral("; nothing was upgraded.")),
             qPrintable(text));
}

// The installer is not there when the service is gone: the service comes
// back as it was, installed and stopped or running.
void TestConfigurationsUpgrade::upgradeWithoutInstallerRestoresTheService_data()
{
    QTest::addColumn<bool>("running");
    QTest::newRow("stopped") << false;
    QTest::newRow("running") << true;
}

void TestConfigurationsUpgrade::upgradeWithoutInstallerRestoresTheService()
{
    QFETCH(bool, running);
    Configurations panel;
    QLabel *status = _status(panel);
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Stopped"), 10000);
    if (running) {
        panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Running"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!panel.isUpgradeUnderWay(), 10000);
    }
    // The uninstalled moment between the removal and the restore may fall
    // between two polls of the state: the restore itself is what counts.
    const DebugLineCounter restores(QStringLiteral("UpgradeInstallSteps::restoreServiceState back to state %1")
                                        .arg(running ? 2 : 1));
    panel.runDeferred(3);
    QTRY_COMPARE_WITH_TIMEOUT(restores.count(), 1, 15000);
    const QString expected = running ? QStringLiteral("Running") : QStringLiteral("Stopped");
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), expected, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(status->isVisibleTo(&panel), 10000);
    QVERIFY(!panel.isUpgradeUnderWay());
    QCOMPARE(ServiceControlHelper::instance()->exec(ServiceCommand::QueryState, true),
             running ? 2 : 1);
    // One box says why and what the service is left as; without an offer
    // there is no upgrade to take up again.
    QCOMPARE(m_dialogs->boxes().size(), 1);
    QCOMPARE(m_dialogs->boxes().first().text,
             CUpgrade::installerNotReadyText() + QLatin1Char('\n')
                 + (running ? QStringLiteral(
                        "The service is installed again and runs, as it did before the "
                        "upgrade.")
                            : QStringLiteral(
                                "The service is installed again and stopped, as it was before the "
                                "upgrade.")));
}

// A step before the installer is refused after the running service was
// stopped (or the stop itself is refused): the service runs again, and one
// box names the step, the state it is left in and how to take the upgrade
// up again.
void TestConfigurationsUpgrade::refusedUpgradeStepRestoresTheService_data()
{
    QTest::addColumn<QByteArray>("refused");
    QTest::addColumn<QString>("failed");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("left");
    const QString startedAgain =
        QStringLiteral("The service runs again, as it did before the upgrade.");
    QTest::newRow("settings copy refused")
        << QByteArray("-copy-ini")
        << QStringLiteral("The settings could not be copied for the service: ")
        << QStringList {"-t", "-copy-ini", "-s"} << startedAgain;
    QTest::newRow("uninstall refused")
        << QByteArray("-u")
        << QStringLiteral("The service could not be uninstalled for the upgrade: ")
        << QStringList {"-t", "-copy-ini", "-u", "-s"} << startedAgain;
    QTest::newRow("stop refused")
        << QByteArray("-t") << QStringLiteral("The service could not be stopped for the upgrade: ")
        << QStringList {"-t"} << QStringLiteral("The service runs as it did before the upgrade.");
}

void TestConfigurationsUpgrade::refusedUpgradeStepRestoresTheService()
{
    QFETCH(QByteArray, refused);
    QFETCH(QString, failed);
    QFETCH(QStringList, commands);
    QFETCH(QString, left);
    // The server's offer opens the upgrade dialog at start, closed for now.
    m_serverAnswer = serverOffer;
    m_dialogs->answerDialogs([](QDialog &) { return int(QDialog::Rejected); });
    // Each step waits for its own command's end and then for the state it
    // reports: no pause of the stand-in's is needed for that.
    _elevateThroughStandIn(false, QByteArray(), false);
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    auto *newVersion = panel.findChild<QPushButton *>(QStringLiteral("btnSwUpgrade"));
    QTRY_VERIFY_WITH_TIMEOUT(!newVersion->isHidden(), 15000);
    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 15000);
    _elevateThroughStandIn(true, refused, false);
    const int before = ElevationLog::lines(m_elevationLog).size();

    panel.runDeferred(3);
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 20000);
    const QString text = m_dialogs->boxes().first().text;
    QVERIFY2(text.startsWith(failed)
                 && text.contains(QStringLiteral("Administrator rights were refused"))
                 && text.endsWith(QLatin1Char('\n') + left
                                  + QStringLiteral(" Press New version to try the upgrade again.")),
             qPrintable(text));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 20000);
    QCOMPARE(_query(ServiceCommand::QueryState), 2);
    QCOMPARE(_elevatedOptions(before), commands);
    QCOMPARE(m_dialogs->boxes().size(), 1);
}

// The service runs with another account's settings: this account's upgrade
// copies none of its own before it removes the service, so the service
// (and the new version) keeps running with that account's, which stay
// that account's. The installer is not there, so the service comes back.
void TestConfigurationsUpgrade::upgradeFromAnotherAccountKeepsItsSettings()
{
    if (const QString missing = mountedServiceMissing(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    const ServiceProgramMount mount(PYLO_SERVICE_PROGRAM);
    QVERIFY(mount.isMounted());
    OtherAdministrator other(m_stateFolder, m_env->root() + QStringLiteral("/other"));
    QVERIFY2(other.prepare(), qPrintable(other.errorText()));
    QCOMPARE(other.run(QStringLiteral("-setup")), int(ServiceControlExitCode::done));
    // The service writes its own defaults into the copy once it runs: the
    // listener tells whose settings it holds.
    const auto systemScopePort = [] {
        return QSettings(ConfigHandler::systemScopeIniPath(), QSettings::IniFormat)
            .value(QStringLiteral("listener/port"))
            .toInt();
    };
    QCOMPARE(systemScopePort(), int(other.scope().port()));

    _elevateThroughStandIn(false, QByteArray(), false);
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QVERIFY(panel.isReady());
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(other.scope().login(), 200L, 30000);
    const int before = ElevationLog::lines(m_elevationLog).size();

    panel.runDeferred(3);
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 2, 30000);
    QCOMPARE(m_dialogs->boxes().first().text, SettingsOwnerNotice::text(other.name()));
    QCOMPARE(m_dialogs->boxes().last().text,
             CUpgrade::installerNotReadyText()
                 + QStringLiteral("\nThe service is installed again and runs, as it did "
                                  "before the upgrade."));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 30000);
    QCOMPARE(_elevatedOptions(before), QStringList({"-t", "-u", "-i", "-s"}));
    QCOMPARE(systemScopePort(), int(other.scope().port()));
    QTRY_COMPARE_WITH_TIMEOUT(other.scope().login(), 200L, 30000);
    // Apply stays on to replace them with this account's.
    QVERIFY(panel.findChild<QPushButton *>(QStringLiteral("btnOk"))->isEnabled());
}

// The installer is found missing or changed at the Install click, before
// any step: the upgrade client's hook tells the panel, which touches
// nothing of the service and says so.
void TestConfigurationsUpgrade::installerGoneAtTheInstallClickLeavesTheService()
{
    m_serverAnswer = serverOffer;
    m_dialogs->answerDialogs([](QDialog &) { return int(QDialog::Rejected); });
    _elevateThroughStandIn(false, QByteArray(), false);
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!panel.findChild<QPushButton *>(QStringLiteral("btnSwUpgrade"))->isHidden(), 15000);
    const int before = ElevationLog::lines(m_elevationLog).size();

    panel.abandonUpgrade(CUpgrade::installerNotReadyText());
    QCOMPARE(m_dialogs->boxes().size(), 1);
    QCOMPARE(m_dialogs->boxes().first().text,
             CUpgrade::installerNotReadyText()
                 + QStringLiteral("\nThe service was left as it was. Press New version to try the "
                                  "upgrade again."));
    QVERIFY(_elevatedOptions(before).isEmpty());
    QVERIFY(_isSettled(panel, QStringLiteral("Stopped")));
}

// The whole upgrade from the New version button: the download, the steps
// and the installer's start through the desktop's handler, a stand-in that
// holds on until the test lets it end. Meanwhile the panel says that the
// installer is being started, with nothing to press; the handler then
// cannot open the file, and the service comes back as it was.
void TestConfigurationsUpgrade::panelSaysWhileTheHandlerTakesTheInstaller()
{
    m_serverAnswer = serverOffer;
    m_dialogs->answerDialogs([](QDialog &) { return int(QDialog::Rejected); });
    _elevateThroughStandIn(false, QByteArray(), false);
    Configurations panel;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    auto *newVersion = panel.findChild<QPushButton *>(QStringLiteral("btnSwUpgrade"));
    const int before = ElevationLog::lines(m_elevationLog).size();
    const QString release = _holdInstallerAtTheHandler(panel);
    if (QTest::currentTestFailed())
        return;
    QLabel *status = _status(panel);
    QCOMPARE(status->text(), QStringLiteral("Starting the installer"));
    QVERIFY(status->isVisibleTo(&panel));
    QVERIFY(!newVersion->isEnabled());
    QVERIFY(!panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->isEnabled());
    QVERIFY(!panel.findChild<QPushButton *>(QStringLiteral("btnServiceStop"))->isEnabled());
    QCOMPARE(_query(ServiceCommand::QueryState), 0);
    QVERIFY(m_dialogs->boxes().isEmpty());

    _letTheHandlerFail(release);
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 30000);
    const QString text = m_dialogs->boxes().first().text;
    QVERIFY2(text.contains(QStringLiteral("The installer was not started: xdg-open ended with exit code 3."))
                 && text.endsWith(QStringLiteral("\nThe service is installed again and stopped, as it was "
                                                 "before the upgrade. Press New version to try the "
                                                 "upgrade again.")),
             qPrintable(text));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QVERIFY(newVersion->isEnabled());
    QCOMPARE(_elevatedOptions(before), QStringList({"-copy-ini", "-u", "-i"}));
}

// Three administrators: the service runs with one other account's
// settings when this account's controller starts, and a second other
// account's Apply takes them over. This account's settings were never in
// force, so no poll tells it they were replaced.
void TestConfigurationsUpgrade::takeoverAmongOtherAccountsIsNotTold()
{
    if (::geteuid() != 0)
        QSKIP("Only root's copies serve more than one account");
    OtherAdministrator first(m_stateFolder, m_env->root() + QStringLiteral("/first"));
    QVERIFY2(first.prepare(), qPrintable(first.errorText()));
    OtherAdministrator second(m_stateFolder, m_env->root() + QStringLiteral("/second"));
    QVERIFY2(second.prepare(), qPrintable(second.errorText()));
    QCOMPARE(first.run(QStringLiteral("-setup")), int(ServiceControlExitCode::done));

    _elevateThroughStandIn();
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QVERIFY(panel.isReady());
    QCOMPARE(m_dialogs->boxes().size(), 1);
    QCOMPARE(m_dialogs->boxes().first().text, SettingsOwnerNotice::text(first.name()));
    QByteArray output;
    QVERIFY2(second.run(QStringLiteral("-apply"), &output) == int(ServiceControlExitCode::done),
             output.constData());
    QCOMPARE(SettingsOwnerNotice::otherOwner(ConfigHandler::systemRootPath()), second.name());
    QSignalSpy polls(ServiceControlHelper::instance(), &ServiceControlHelper::polled);
    QTRY_VERIFY_WITH_TIMEOUT(polls.size() >= 3, 10000);
    QCOMPARE(m_dialogs->boxes().size(), 1);
    // Apply stays on: its copy makes the settings this account's.
    QVERIFY(panel.findChild<QPushButton *>(QStringLiteral("btnOk"))->isEnabled());
}

// This account's settings taken over and told, then taken back by its own
// pylo-servicectl -apply in a terminal: the next poll ends what was told
// (nothing is left to apply), and a later takeover is told again.
void TestConfigurationsUpgrade::ownTerminalApplyEndsTheTakeoverNotice()
{
    if (::geteuid() != 0)
        QSKIP("Only root's copies serve more than one account");
    OtherAdministrator other(m_stateFolder, m_env->root() + QStringLiteral("/other"));
    QVERIFY2(other.prepare(), qPrintable(other.errorText()));

    _elevateThroughStandIn();
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    auto *ok = panel.findChild<QPushButton *>(QStringLiteral("btnOk"));
    QVERIFY(!ok->isEnabled());
    QByteArray output;
    QVERIFY2(other.run(QStringLiteral("-apply"), &output) == int(ServiceControlExitCode::done),
             output.constData());
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 10000);
    QCOMPARE(m_dialogs->boxes().first().text, SettingsOwnerNotice::takenOverText(other.name()));
    QVERIFY(ok->isEnabled());

    const InstalledService own(servicectl, m_stateFolder, m_env->publicDir());
    QVERIFY2(own.servicectl({QStringLiteral("-apply"), m_env->publicDir()}, &output)
                 == int(ServiceControlExitCode::done),
             output.constData());
    QVERIFY(SettingsOwnerNotice::otherOwner(ConfigHandler::systemRootPath()).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!ok->isEnabled(), 10000);
    QCOMPARE(m_dialogs->boxes().size(), 1);

    QVERIFY2(other.run(QStringLiteral("-apply"), &output) == int(ServiceControlExitCode::done),
             output.constData());
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 2, 10000);
    QCOMPARE(m_dialogs->boxes().last().text, SettingsOwnerNotice::takenOverText(other.name()));
    QVERIFY(ok->isEnabled());
}

// Leads the upgrade from the New version button (the download, then the
// Install of the dialog) to the installer's start through the desktop's
// handler: a stand-in that takes the installer and holds on until the path
// returned is written to (_letTheHandlerFail). Returns once it holds the
// installer; the update server must offer it.
QString TestConfigurationsUpgrade::_holdInstallerAtTheHandler(Configurations &panel)
{
    const QString handlerFolder = m_env->root() + QStringLiteral("/handler");
    const QString running = handlerFolder + QStringLiteral("/running");
    const QString release = handlerFolder + QStringLiteral("/release");
    [&] {
        QVERIFY(QDir().mkpath(handlerFolder));
        QCOMPARE(::mkfifo(QFile::encodeName(release).constData(), 0600), 0);
        _handTheInstallerTo("printf '%s' \"$1\" > '" + QFile::encodeName(running) + "'\nread line < '"
                            + QFile::encodeName(release) + "'\nexit 3\n");
        if (QTest::currentTestFailed())
            return;

        auto *newVersion = panel.findChild<QPushButton *>(QStringLiteral("btnSwUpgrade"));
        QTRY_VERIFY_WITH_TIMEOUT(!newVersion->isHidden(), 15000);
        _takeTheOffer();
        newVersion->click();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(running).size() > 0, 30000);
    }();
    return release;
}

// The desktop's handler from now on: a stand-in that runs `script` with
// the installer as $1.
void TestConfigurationsUpgrade::_handTheInstallerTo(const QByteArray &script)
{
    const QString handlerFolder = m_env->root() + QStringLiteral("/handler");
    QVERIFY(QDir().mkpath(handlerFolder));
    QFile handler(handlerFolder + QStringLiteral("/xdg-open"));
    QVERIFY(handler.open(QIODevice::WriteOnly));
    handler.write("#!/bin/sh\n" + script);
    handler.close();
    QVERIFY(handler.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    m_env->setVariable("PATH", QFile::encodeName(handlerFolder) + ':' + qgetenv("PATH"));
    // The copy of the installer that the failure names goes to this desktop.
    m_env->setVariable("HOME", QFile::encodeName(m_env->root()));
    m_env->setVariable("XDG_CONFIG_HOME", std::nullopt);
}

// The upgrade dialog from now on: Download, then Install once the download
// gives the button back, then Continue.
void TestConfigurationsUpgrade::_takeTheOffer()
{
    m_dialogs->answerDialogs(takeOffer);
}

// The handler held by _holdInstallerAtTheHandler ends: it could not open
// the installer.
void TestConfigurationsUpgrade::_letTheHandlerFail(const QString &release) const
{
    // Opened without waiting: with the stand-in gone (its client's bound
    // ended it) nothing would ever read.
    int fd = -1;
    QVERIFY(QTest::qWaitFor(
        [&] { return (fd = ::open(QFile::encodeName(release).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; },
        10000));
    QCOMPARE(::write(fd, "\n", 1), ssize_t(1));
    ::close(fd);
}

// While the installer is being started, an edit of the public ini does not
// turn Apply on, and a click on it does nothing: only the handler's verdict
// decides what becomes of the service. Once the service is back, the edit
// may be applied.
void TestConfigurationsUpgrade::applyStaysOffWhileTheInstallerIsStarted()
{
    m_serverAnswer = serverOffer;
    m_dialogs->answerDialogs([](QDialog &) { return int(QDialog::Rejected); });
    _elevateThroughStandIn(false, QByteArray(), false);
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    auto *ok = panel.findChild<QPushButton *>(QStringLiteral("btnOk"));
    const QString release = _holdInstallerAtTheHandler(panel);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(_status(panel)->text(), QStringLiteral("Starting the installer"));
    const int before = ElevationLog::lines(m_elevationLog).size();
    {
        QFile ini(publicIni(*m_env));
        QVERIFY(ini.open(QIODevice::Append));
        ini.write("\n; edited by hand\n");
    }
    // Two polls after the edit have looked at it.
    QSignalSpy polls(ServiceControlHelper::instance(), &ServiceControlHelper::polled);
    QTRY_VERIFY_WITH_TIMEOUT(polls.size() >= 2, 10000);
    QVERIFY(!ok->isEnabled());
    QMetaObject::invokeMethod(&panel, "on_btnOk_clicked");
    QVERIFY(_elevatedOptions(before).isEmpty());
    QCOMPARE(_query(ServiceCommand::QueryState), 0);

    _letTheHandlerFail(release);
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 30000);
    const QString text = m_dialogs->boxes().first().text;
    QVERIFY2(text.endsWith(QStringLiteral("\nThe service is installed again and stopped, as it was before the "
                                          "upgrade. Press New version to try the upgrade again.")),
             qPrintable(text));
    QCOMPARE(_query(ServiceCommand::QueryState), 1);
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QVERIFY(ok->isEnabled());
}

// The window is closed (its exit question answered Yes) while the installer
// is being started: the program goes on until the handler's verdict, puts
// the service back when the handler fails, says so, and only then ends.
void TestConfigurationsUpgrade::closingWaitsForTheInstallersStart()
{
    m_serverAnswer = serverOffer;
    m_dialogs->answerDialogs([](QDialog &) { return int(QDialog::Rejected); });
    _elevateThroughStandIn(false, QByteArray(), false);
    mainwindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    Configurations &panel = *window.panel();
    QVERIFY(_startedUp(panel));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    const QString release = _holdInstallerAtTheHandler(panel);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(m_dialogs->boxes().isEmpty());
    m_dialogs->answerBoxes({QMessageBox::Yes});

    // The application's own loop runs, which a quit ends.
    bool heldOpen = false;
    QTimer::singleShot(0, &window, [&] {
        QTest::mouseClick(window.findChild<QWidget *>(QStringLiteral("btnClose")), Qt::LeftButton, {},
                          QPoint(8, 8));
        heldOpen = window.isVisible()
                   && _status(panel)->text().startsWith(QStringLiteral("Starting the installer; the controller "
                                                                      "closes once"))
                   && _query(ServiceCommand::QueryState) == 0;
        _letTheHandlerFail(release);
    });
    const int code = _execBounded();
    QCOMPARE(code, 0);
    QVERIFY(heldOpen);
    QCOMPARE(m_dialogs->boxes().size(), 2);
    QCOMPARE(m_dialogs->boxes().first().text, QStringLiteral("Do you want to exit this program?"));
    const QString text = m_dialogs->boxes().last().text;
    QVERIFY2(text.contains(QStringLiteral("The installer was not started: xdg-open ended with exit code 3."))
                 && text.endsWith(QStringLiteral("\nThe service is installed again and stopped, as it was "
                                                 "before the upgrade.")),
             qPrintable(text));
    QCOMPARE(_query(ServiceCommand::QueryState), 1);
}

// Another run's start is under way (the state reads stopped meanwhile):
// the upgrade touches nothing of the service until it has ended, and says
// so.
void TestConfigurationsUpgrade::upgradeWaitsForAStartUnderWay()
{
    _controlThroughStartUnderWayStandIn();
    _elevateThroughStandIn(false, QByteArray(), false);
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QVERIFY(StartUnderWayStandIn::mark(m_underWay, 4));
    QTRY_VERIFY_WITH_TIMEOUT(_showsStartUnderWay(panel, 4), 10000);
    const int before = ElevationLog::lines(m_elevationLog).size();

    panel.runDeferred(3);
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 10000);
    QCOMPARE(m_dialogs->boxes().first().text,
             QStringLiteral("A start of the service is under way, so the upgrade was not begun: try it again once that start has ended.\n"
                            "The service was left as it was."));
    QVERIFY(_elevatedOptions(before).isEmpty());
    QCOMPARE(_query(ServiceCommand::QueryState), 1);
    QVERIFY(_showsStartUnderWay(panel, 4));
    QVERIFY(QFile::remove(m_underWay));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
}

// A box of the start stands over the window until it is answered: the
// update server is asked only then, so the dialog of its offer never hides
// that box. The offer comes however the start's set-up ended, a refused
// one included.
void TestConfigurationsUpgrade::offerFollowsTheStartsBoxes_data()
{
    QTest::addColumn<bool>("refusedSetUp");
    QTest::addColumn<QString>("boxSays");
    QTest::newRow("start type that is neither") << false << QStringLiteral("Sometimes");
    QTest::newRow("set-up refused") << true << QStringLiteral("Administrator rights were refused");
}

void TestConfigurationsUpgrade::offerFollowsTheStartsBoxes()
{
    QFETCH(bool, refusedSetUp);
    QFETCH(QString, boxSays);
    if (refusedSetUp)
        _elevateThroughStandIn(true, QByteArray(), false);
    else
        QSettings(publicIni(*m_env), QSettings::IniFormat)
            .setValue(QStringLiteral("Daemon/DaemonStartType"), QStringLiteral("Sometimes"));
    m_serverAnswer = serverOffer;
    const auto asked = [this] {
        int count = 0;
        for (const ScriptedHttpsServer::Request &request : m_updateServer.requests())
            count += request.target == versionQuery ? 1 : 0;
        return count;
    };
    const int askedBefore = asked();
    int askedAtTheBox = -1;
    m_dialogs->watchBoxes([&](const ScriptedDialogs::Box &) {
        if (askedAtTheBox < 0)
            askedAtTheBox = asked();
    });
    mainwindow window;
    QVERIFY(m_dialogs->boxes().isEmpty());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->dialogNames(), QStringList{QStringLiteral("UpgradeDialog")}, 15000);
    QCOMPARE(m_dialogs->boxes().size(), 1);
    QVERIFY2(m_dialogs->boxes().first().text.contains(boxSays), qPrintable(m_dialogs->boxes().first().text));
    QCOMPARE(askedAtTheBox, askedBefore);
    QCOMPARE(asked(), askedBefore + 1);
}

// An upgrade step is refused after the running service was stopped, and
// the start that would put it back is refused too: one box says both, in
// the order they came, and what is left to do.
void TestConfigurationsUpgrade::refusedRestartAfterARefusedStepIsOneBox()
{
    m_serverAnswer = serverOffer;
    m_dialogs->answerDialogs([](QDialog &) { return int(QDialog::Rejected); });
    _elevateThroughStandIn(false, QByteArray(), false);
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!panel.findChild<QPushButton *>(QStringLiteral("btnSwUpgrade"))->isHidden(), 15000);
    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 15000);
    // The uninstall and every start are refused.
    _elevateThroughStandIn(true, QByteArray("-u|-s"), false);
    const int before = ElevationLog::lines(m_elevationLog).size();

    panel.runDeferred(3);
    QTRY_VERIFY_WITH_TIMEOUT(!m_dialogs->boxes().isEmpty(), 20000);
    // Each refusal's "nothing was changed" is not said: the upgrade had
    // stopped the service.
    const QString refused = QStringLiteral("Administrator rights were refused or could not be asked for.");
    QCOMPARE(m_dialogs->boxes().first().text,
             QStringLiteral("The service could not be uninstalled for the upgrade: %1\n"
                            "The upgrade had stopped the service, and starting it again failed too: %1\n"
                            "Press \u25B6 to start it. Press New version to try the upgrade again.")
                 .arg(refused));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QCOMPARE(_query(ServiceCommand::QueryState), 1);
    QCOMPARE(_elevatedOptions(before), QStringList({"-t", "-copy-ini", "-u", "-s"}));
    QCOMPARE(m_dialogs->boxes().size(), 1);
}
// The service runs when the controller opens with the update server's
// offer, taken at once (Download, Install, Continue), and the approval of
// the stop takes longer than the panel's pause before it shows a running
// service: the steps still go on once the stop is approved (the installer's
// start then fails and the service comes back), or end in the restore
// with its box when it is refused.
void TestConfigurationsUpgrade::upgradeGoesOnWhateverTheStopTakes_data()
{
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("failed");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QStringList>("commands");
    QTest::newRow("approved") << false
                              << QStringLiteral("The installer was not started: xdg-open ended with exit code 3.")
                              << QStringLiteral("The service is installed again and runs, as it did before the upgrade.")
                              << QStringList({"-setup", "-t", "-copy-ini", "-u", "-i", "-s"});
    QTest::newRow("refused") << true << QStringLiteral("The service could not be stopped for the upgrade: ")
                             << QStringLiteral("The service runs as it did before the upgrade.")
                             << QStringList({"-setup", "-t"});
}

void TestConfigurationsUpgrade::upgradeGoesOnWhateverTheStopTakes()
{
    QFETCH(bool, refused);
    QFETCH(QString, failed);
    QFETCH(QString, left);
    QFETCH(QStringList, commands);
    _elevateThroughStandIn(false, QByteArray(), false);
    _startTheService();
    if (QTest::currentTestFailed())
        return;
    ServiceControlHelper::instance()->setElevationProgram(_slowStopApproval(refused));
    // The desktop's handler cannot open the installer.
    _handTheInstallerTo("exit 3\n");
    m_serverAnswer = serverOffer;
    _takeTheOffer();
    const int before = ElevationLog::lines(m_elevationLog).size();

    // The steps wait for the stop: looked at from inside that wait, by a
    // timer of the test's (a poll of the panel's may take longer than the
    // approval on a loaded machine).
    bool underWayAtTheStop = false;
    std::unique_ptr<Configurations> panelMade;
    QTimer looking;
    looking.setInterval(50);
    connect(&looking, &QTimer::timeout, this, [&] {
        underWayAtTheStop = underWayAtTheStop
                            || (panelMade && _elevatedOptions(before).endsWith(QStringLiteral("-t"))
                                && panelMade->isUpgradeUnderWay() && panelMade->isCommandUnderWay());
    });
    looking.start();
    panelMade = std::make_unique<Configurations>();
    Configurations &panel = *panelMade;
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 60000);
    looking.stop();
    QVERIFY(underWayAtTheStop);
    const QString text = m_dialogs->boxes().first().text;
    QVERIFY2(text.contains(failed) && text.contains(QLatin1Char('\n') + left), qPrintable(text));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 20000);
    QCOMPARE(_query(ServiceCommand::QueryState), 2);
    QCOMPARE(_elevatedOptions(before), commands);
    QCOMPARE(m_dialogs->boxes().size(), 1);
}

// The window closed while Apply waits at pkexec's password, which is then
// refused: the close is said beside the animation until the program ends,
// and the box that says nothing was copied stays open until it is
// answered (it runs its own loop, as a box does); only then does the
// program end.
void TestConfigurationsUpgrade::closingKeepsTheBoxOfARefusedApply()
{
    _elevateThroughStandIn(false, QByteArray(), false);
    mainwindow window;
    Configurations &panel = *window.panel();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(_startedUp(panel));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    panel.findChild<QLineEdit *>(QStringLiteral("leServerUrl"))->setText(QStringLiteral("ldaps://other.example.net"));
    auto *ok = panel.findChild<QPushButton *>(QStringLiteral("btnOk"));
    QVERIFY(ok->isEnabled());
    _elevateThroughStandIn(true);
    m_dialogs->answerBoxes({QMessageBox::Yes});
    const auto saysClosing = [&] {
        return _status(panel)->isVisibleTo(&panel)
               && _status(panel)->text() == QStringLiteral("Closing once the command under way is over");
    };
    bool heldOpen = false;
    bool boxAnswered = false;
    bool saidAtTheBox = false;
    m_dialogs->watchBoxes([&](const ScriptedDialogs::Box &box) {
        if (box.icon != QMessageBox::Warning)
            return;
        saidAtTheBox = saysClosing();
        // Answered at the next poll; a quit while the box is open ends its
        // loop with the application's code, 0, instead.
        QEventLoop open;
        connect(ServiceControlHelper::instance(), &ServiceControlHelper::polled, &open, [&open] { open.exit(1); });
        boxAnswered = open.exec() == 1;
    });
    QTimer::singleShot(0, &window, [&] {
        // Runs within Apply's wait for its command.
        QTimer::singleShot(0, &window, [&] {
            QTest::mouseClick(window.findChild<QWidget *>(QStringLiteral("btnClose")), Qt::LeftButton, {},
                              QPoint(8, 8));
            heldOpen = window.isVisible() && saysClosing();
        });
        ok->click();
    });
    const int code = _execBounded();
    m_dialogs->watchBoxes({});
    QCOMPARE(code, 0);
    QVERIFY(heldOpen);
    QVERIFY(saidAtTheBox);
    QVERIFY(boxAnswered);
    QCOMPARE(m_dialogs->boxes().size(), 2);
    QCOMPARE(m_dialogs->boxes().first().text, QStringLiteral("Do you want to exit this program?"));
    const QString text = m_dialogs->boxes().last().text;
    QVERIFY2(text.startsWith(QStringLiteral("The settings could not be copied for the service: "))
                 && text.contains(QStringLiteral("Administrator rights were refused")),
             qPrintable(text));
}

// An upgrade step is refused after the running service was stopped, and
// the start that would put it back finds another start under way: the box
// does not invite ▶, which stays off while that start works.
void TestConfigurationsUpgrade::restoreMetByAStartUnderWayKeepsToWhatWorks()
{
    _controlThroughStartUnderWayStandIn();
    _elevateThroughStandIn(false, QByteArray(), false);
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    panel.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 15000);
    _elevateThroughStandIn(true, QByteArray("-u"), false);
    QVERIFY(StartUnderWayStandIn::mark(m_refused, 3));
    const int before = ElevationLog::lines(m_elevationLog).size();

    panel.runDeferred(3);
    QTRY_VERIFY_WITH_TIMEOUT(!m_dialogs->boxes().isEmpty(), 20000);
    const QString text = m_dialogs->boxes().first().text;
    QVERIFY2(text.startsWith(QStringLiteral("The service could not be uninstalled for the upgrade: "))
                 && text.contains(QStringLiteral("\nA start of the service is under way; once it has ended, press "
                                                 "\u25B6 if the service does not run."))
                 && !text.contains(QStringLiteral("Press \u25B6")),
             qPrintable(text));
    QVERIFY(_showsStartUnderWay(panel));
    QCOMPARE(_elevatedOptions(before), QStringList({"-t", "-copy-ini", "-u", "-s"}));
    QVERIFY(QFile::remove(m_underWay));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Stopped")), 10000);
    QCOMPARE(m_dialogs->boxes().size(), 1);
}

// The upgrade is taken while the panel asks the service's state, which
// takes until the test opens a gate: the steps are not refused as if a
// command were under way; they begin once the answer is in.
void TestConfigurationsUpgrade::upgradeTakenDuringAQueryBeginsAfterIt()
{
    _elevateThroughStandIn(false, QByteArray(), false);
    _startTheService();
    if (QTest::currentTestFailed())
        return;
    _handTheInstallerTo("exit 3\n");
    Configurations panel;
    QVERIFY(_startedUp(panel));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 20000);
    const QString gate = m_env->root() + QStringLiteral("/query-gate");
    _queryThroughGate(gate);
    if (QTest::currentTestFailed())
        return;
    const int before = ElevationLog::lines(m_elevationLog).size();

    bool takenInTheWait = false;
    QTimer::singleShot(0, &panel, [&] {
        takenInTheWait = panel.isCommandUnderWay();
        panel.runDeferred(3);
        QTimer::singleShot(500, &panel, [&gate] { QFile(gate).open(QIODevice::WriteOnly); });
    });
    QCOMPARE(panel.queryState(), 2);
    QVERIFY(takenInTheWait);
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->boxes().size(), 1, 60000);
    const QString text = m_dialogs->boxes().first().text;
    // No installer was downloaded: the steps end where it would start.
    QVERIFY2(text.startsWith(QStringLiteral("The downloaded installer is missing"))
                 && text.contains(QStringLiteral("\nThe service is installed again and runs, as it did before the "
                                                 "upgrade.")),
             qPrintable(text));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")), 20000);
    QCOMPARE(_elevatedOptions(before), QStringList({"-t", "-copy-ini", "-u", "-i", "-s"}));
    QCOMPARE(m_dialogs->boxes().size(), 1);
}

QTEST_MAIN(TestConfigurationsUpgrade)
#include "tst_configurationsupgrade.moc"

// A panel starts the service, which then runs.
void TestConfigurationsUpgrade::_startTheService()
{
    Configurations starting;
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(starting, QStringLiteral("Stopped")), 10000);
    starting.findChild<QPushButton *>(QStringLiteral("btnServiceStart"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(starting, QStringLiteral("Running")), 15000);
}

// pkexec whose approval of a stop takes twice the panel's pause of two
// seconds, or until the test makes `gate` (for 30 s at most), and is
// refused when `refused`; the other commands it runs at once.
QString TestConfigurationsUpgrade::_slowStopApproval(bool refused, const QString &gate)
{
    const QString slowPkexec = m_env->root() + QStringLiteral("/slow-pkexec");
    QFile script(slowPkexec);
    if (!script.open(QIODevice::WriteOnly))
        return QString();
    const QByteArray wait = gate.isEmpty()
                                ? QByteArray("sleep 4")
                                : "i=0; while [ ! -e '" + QFile::encodeName(gate)
                                      + "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done";
    script.write("#!/bin/sh\necho \"$*\" >> '" + QFile::encodeName(m_elevationLog) + "'\n"
                 "case \" $* \" in *\" -t \"*) " + wait + "; " + (refused ? "exit 126" : "") + ";; esac\n"
                 "exec \"$@\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return slowPkexec;
}

void TestConfigurationsUpgrade::upgradeOfferedDuringACommandIsNotBegun_data()
{
    QTest::addColumn<bool>("byTheUpgrade");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QStringList>("lastBox");
    QTest::addColumn<int>("state");
    QTest::addColumn<QStringList>("commands");
    const QString commandUnderWay = QStringLiteral("A command of the panel is under way, so the upgrade was not "
                                                   "begun: try it again once it has ended.");
    QTest::newRow("stop approved") << false << false << commandUnderWay << QStringList() << 1
                                   << QStringList({"-setup", "-t"});
    QTest::newRow("stop refused") << false << true << commandUnderWay
                                  << QStringList({"The service could not be stopped: Administrator rights were "
                                                  "refused or could not be asked for; nothing was changed."})
                                  << 2 << QStringList({"-setup", "-t"});
    QTest::newRow("the upgrade's own stop")
        << true << false << QStringLiteral("The upgrade is under way already.")
        << QStringList({"The installer was not started: xdg-open ended with exit code 3.",
                        "\nThe service is installed again and runs, as it did before the upgrade."})
        << 2 << QStringList({"-setup", "-t", "-copy-ini", "-u", "-i", "-s"});
}

// The update server's offer comes again (its dialog taken: Download,
// Install, Continue) while a stop's approval is asked, the stop of ■ or of
// an upgrade's first step: no upgrade begins beside it. A box says why, the
// stop's approval is given or refused only then, nothing but the commands
// already under way runs, and the service ends where the last box says.
void TestConfigurationsUpgrade::upgradeOfferedDuringACommandIsNotBegun()
{
    QFETCH(bool, byTheUpgrade);
    QFETCH(bool, refused);
    QFETCH(QString, refusal);
    QFETCH(QStringList, lastBox);
    QFETCH(int, state);
    QFETCH(QStringList, commands);
    _elevateThroughStandIn(false, QByteArray(), false);
    _startTheService();
    if (QTest::currentTestFailed())
        return;
    ServiceControlHelper *control = ServiceControlHelper::instance();
    const QString gate = m_env->root() + QStringLiteral("/stop-gate");
    control->setElevationProgram(_slowStopApproval(refused, gate));
    _handTheInstallerTo("exit 3\n");
    m_serverAnswer = serverOffer;
    // The offer at the start is taken only by the upgrade's row.
    bool offeredAgain = false;
    m_dialogs->answerDialogs([&](QDialog &dialog) {
        return !byTheUpgrade && !offeredAgain ? int(QDialog::Rejected) : takeOffer(dialog);
    });
    // The stop's approval comes once the refusal is said.
    m_dialogs->watchBoxes([&](const ScriptedDialogs::Box &box) {
        if (box.text == refusal)
            QFile(gate).open(QIODevice::WriteOnly);
    });
    const int before = ElevationLog::lines(m_elevationLog).size();
    // Inside the stop's wait, once its approval is asked: the offer again.
    // Looked for from before the panel's start, which may begin the
    // upgrade's steps (and wait for their stop) before it ends.
    bool offOnTheOffer = false;
    QPushButton *swUpgrade = nullptr;
    QTimer offer;
    offer.setInterval(50);
    connect(&offer, &QTimer::timeout, this, [&] {
        if (!swUpgrade || offeredAgain || _elevatedOptions(before) != QStringList({"-setup", "-t"})
            || !control->approvalAsked())
            return;
        offeredAgain = true;
        offOnTheOffer = !swUpgrade->isEnabled();
        QTimer::singleShot(0, CUpgrade::instance(), [] { emit CUpgrade::instance()->sigUpgradeAvailable(); });
    });
    offer.start();
    Configurations panel;
    swUpgrade = panel.findChild<QPushButton *>(QStringLiteral("btnSwUpgrade"));
    QVERIFY(_startedUp(panel));
    if (!byTheUpgrade) {
        QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, QStringLiteral("Running")) && !swUpgrade->isHidden(), 20000);
        panel.findChild<QPushButton *>(QStringLiteral("btnServiceStop"))->click();
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_dialogs->boxes().size() == 1 + (lastBox.isEmpty() ? 0 : 1), 60000);
    offer.stop();
    m_dialogs->watchBoxes({});
    QVERIFY(offeredAgain);
    QVERIFY(offOnTheOffer);
    QCOMPARE(m_dialogs->boxes().first().text, refusal);
    for (const QString &said : lastBox)
        QVERIFY2(m_dialogs->boxes().last().text.contains(said), qPrintable(m_dialogs->boxes().last().text));
    QTRY_VERIFY_WITH_TIMEOUT(_isSettled(panel, state == 2 ? QStringLiteral("Running") : QStringLiteral("Stopped")),
                             20000);
    QCOMPARE(_query(ServiceCommand::QueryState), state);
    QCOMPARE(_elevatedOptions(before), commands);
    QCOMPARE(m_dialogs->boxes().size(), 1 + (lastBox.isEmpty() ? 0 : 1));
}

// The service-control program from now on answers "-q" only once the test
// has made `gate` (or after 30 s); its other commands run at once.
void TestConfigurationsUpgrade::_queryThroughGate(const QString &gate)
{
    const QString standIn =
        (m_programRoot ? m_programRoot->path() : m_env->root()) + QStringLiteral("/gated-queries");
    QFile script(standIn);
    QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
    script.write("#!/bin/sh\n"
                 "if [ \"$2\" = -q ]; then\n"
                 "  i=0; while [ ! -e '" + QFile::encodeName(gate) + "' ] && [ $i -lt 600 ]; do sleep 0.05; "
                 "i=$((i + 1)); done\n"
                 "fi\n"
                 "exec '" + QFile::encodeName(m_controlProgram) + "' \"$@\"\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                  | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    ServiceControlHelper::instance()->setControlProgram(standIn);
}
