#include "tests/app/DesktopSession.h"
#include "tests/app/ManagerProgramRun.h"
#include "tests/app/startup/DesktopLogin.h"
#include "tests/app/startup/DeviceListJourney.h"
#include "tests/app/startup/ProgramDriver.h"
#include "tests/app/startup/ServiceJudge.h"
#include "tests/app/startup/UserPageJourney.h"

#include "app/servicelink/ServiceCertificateTrust.h"
#include "restclient/CurlReqManager.h"
#include "tests/support/TestRecords.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
constexpr int kKeepAlive = 200;
const QString kPowerUser = QStringLiteral("chief");
const QString kPassword = QStringLiteral("Ch1efPass");

QString privateUser() { return ServiceJudge::privateUser(); }

// One shared group holding all the devices.
TestRecords::SharedData sharedGroupWithDevices(const QString &group, const QStringList &ips)
{
    return TestRecords::sharedData({group}, ips, QList<int>(ips.size(), 0), privateUser());
}
}

// The management program in service mode against a real PyloDBService,
// run in this process through its own start-up and worked as an
// administrator works it; REST reads of another client are the judge. The
// journeys build on each other: the first start, the user page, another
// client's write, and the service going away and coming back, after which
// the restarted program (the built one, on an X display of the test's own)
// logs in again.
class TestJourneyService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void firstStartCreatesThePowerUser();
    void userPage();
    void anotherClientsWriteAppears();
    void deviceLists();
    void serviceStopsAndComesBack();

private:
    static void writeShared(const DataSetItemList &items)
    {
        ServiceClient client;
        QCOMPARE(client.login(privateUser(), SystemSettings::privateUserPassword()), 0);
        QCOMPARE(client.write(items, true), QList<int>(items.size(), 0));
    }

    ServiceChildFixture m_service;
    QTemporaryDir m_files;
    std::unique_ptr<ProgramDriver> m_program;
};

void TestJourneyService::initTestCase()
{
    // The service announces a directory that does not answer: the power
    // user's login tries it, then logs into the database directly.
    QVERIFY2(m_service.start(kKeepAlive, {{"Upgrade/UpdateServer", "https://127.0.0.1:1"},
                                          {"Upgrade/UpdateServerFallback", "https://127.0.0.1:1"},
                                          {"Upgrade/StagingUpdateServer", "https://127.0.0.1:1"},
                                          {"Upgrade/StagingUpdateServerFallback", "https://127.0.0.1:1"},
                                          {"EnableAdCert", "True"},
                                          {"AdServerUrl", ServiceChildFixture::host()},
                                          {"AdServerPort", QString::number(ChildProcess::freePort())},
                                          {"AdServerQueryBase", "DC=Example,DC=Test"}}),
             m_service.process().output().constData());
    QVERIFY(ServiceHandler::isRemoteMode());
    QVERIFY(ServiceCertificateTrust::install());
    const TestRecords::SharedData archive =
        sharedGroupWithDevices(QStringLiteral("Archive"), {QStringLiteral("10.0.0.1")});
    writeShared(archive.records);
    writeShared(archive.ties);
}

void TestJourneyService::cleanupTestCase()
{
    m_program.reset();
    CurlReqManager::shutdown();
    QCOMPARE(m_service.process().stop(), 0);
}

// The login dialog waits for the service, finds no power user and offers
// its creation; the main window opens on the shared data.
void TestJourneyService::firstStartCreatesThePowerUser()
{
    m_program = std::make_unique<ProgramDriver>();
    ProgramDriver *program = m_program.get();
    QVERIFY(program->start([program](login &dialog) {
        return ProgramDriver::createPowerUser(dialog, kPowerUser, kPassword, program->dialogs());
    }));
    ServiceJudge judge;
    QCOMPARE(judge.userValue(kPowerUser, UserData::e_user_class), QStringLiteral("99"));
    QCOMPARE(judge.logIn(kPowerUser, kPassword), 0);
    QVERIFY(QTest::qWaitFor([&] { return m_program->groupCount(QStringLiteral("Archive")) == QLatin1String("1"); },
                            ProgramDriver::kWait));
    QVERIFY2(program->allAnswered(), qPrintable(program->unanswered().join(',')));
}

void TestJourneyService::userPage()
{
    ServiceJudge judge;
    UserPageJourney::run(*m_program, judge);
}

// What another client writes shows on the device-list page by itself, soon
// after the last write was answered. The bound only catches a refresh that
// hangs on a busy machine; the time itself is printed.
void TestJourneyService::anotherClientsWriteAppears()
{
    constexpr qint64 kRefreshBoundMs = 5000;
    const QStringList ips{QStringLiteral("10.2.0.1"), QStringLiteral("10.2.0.2")};
    const TestRecords::SharedData roof = sharedGroupWithDevices(QStringLiteral("Roof"), ips);
    writeShared(roof.records);
    writeShared(roof.ties);
    QElapsedTimer sinceWrite;
    sinceWrite.start();
    QVERIFY(QTest::qWaitFor([&] { return m_program->groupCount(QStringLiteral("Roof")) == QLatin1String("2"); },
                            ProgramDriver::kWait));
    const qint64 refreshMs = sinceWrite.elapsed();
    qInfo("The device list showed the write %lld ms after it was answered (keep-alive every %d ms)",
          refreshMs, kKeepAlive);
    QVERIFY2(refreshMs < kRefreshBoundMs, qPrintable(QString::number(refreshMs)));
    QCOMPARE(m_program->groupCount(QStringLiteral("All Devices")), QStringLiteral("3"));
    QCOMPARE(m_program->table("tbDeviceList")->rowCount(), 3);
    QCOMPARE(ServiceJudge().sharedAddresses(),
             (QStringList{QStringLiteral("10.0.0.1"), QStringLiteral("10.2.0.1"), QStringLiteral("10.2.0.2")}));
}

void TestJourneyService::deviceLists()
{
    QVERIFY(m_files.isValid());
    ServiceJudge judge;
    DeviceListJourney::run(*m_program, judge, QDir(m_files.path()));
}

// The service stops: one message that says so, one restart. The restarted
// program waits for the service; once it is back, the administrator logs
// in again: a wrong password clicked in is refused, the right one logs in
// with Return.
void TestJourneyService::serviceStopsAndComesBack()
{
    ProgramDriver &program = *m_program;
    const QString lastLogin = ServiceJudge().userValue(kPowerUser, UserData::e_last_login);
    QVERIFY(!lastLogin.isNull());
    const qsizetype boxes = program.dialogs().boxes().size();
    QCOMPARE(m_service.process().stop(), 0);
    QVERIFY(QTest::qWaitFor([&] { return !program.launches().starts().isEmpty(); }, ProgramDriver::kWait));
    // Later keep-alive failures change nothing.
    QTest::qWait(5 * kKeepAlive);
    QCOMPARE(program.dialogs().boxes().size(), boxes + 1);
    const ScriptedDialogs::Box box = program.dialogs().boxes().last();
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.text, QStringLiteral("The DB Service has stopped. The program will restart and wait for you "
                                      "to log in once the service is back."));
    QCOMPARE(program.launches().starts().size(), 1);
    QCOMPARE(program.launches().starts().first().program, QCoreApplication::applicationFilePath());
    QCOMPARE(program.launches().starts().first().arguments, QCoreApplication::arguments().mid(1));
    m_program.reset();

    // The program the restart starts, while the service is still away.
    DesktopSession desktop;
    QVERIFY2(desktop.start(), "Xvfb did not start");
    QTemporaryDir instance;
    QVERIFY(instance.isValid());
    ManagerProgramRun run;
    QVERIFY(run.start(desktop.environment(), instance.path()));
    const QStringList login = desktop.waitForWindows(QStringLiteral("^Login"));
    QCOMPARE(login.size(), 1);
    QVERIFY2(run.waitForOutput("login::resultCallback5 connectionTest -7"), run.output().constData());

    QVERIFY(m_service.process().start(ServiceChildFixture::programPath(), {QStringLiteral("enable_debug")}));
    QVERIFY(m_service.process().waitForPort(m_service.port(), 30000));
    QVERIFY2(run.waitForOutput("login::resultCallback2 retrievePowerUser", ProgramDriver::kWait),
             run.output().constData());
    QVERIFY2(DesktopLogin::afterAClickedFailure(desktop, run, login.first(), kPassword, ProgramDriver::kWait),
             run.output().constData());
    QCOMPARE(desktop.waitForWindows(QStringLiteral("^Pylo Kestrum DB Server$")).size(), 1);
    // The service recorded the login; the window shows the shared data.
    QVERIFY(ServiceJudge().userValue(kPowerUser, UserData::e_last_login) != lastLogin);
    const DataObjTypeLists shared(ServiceJudge::sharedData());
    const QByteArray shown = QStringLiteral("devicelistmanager::loadAll groups %1 devices %2")
                                 .arg(shared.groups.size())
                                 .arg(shared.devices.size())
                                 .toLatin1();
    QVERIFY2(run.waitForOutput(shown, ProgramDriver::kWait), run.output().constData());
}

QTEST_MAIN(TestJourneyService)
#include "tst_journeyservice.moc"
