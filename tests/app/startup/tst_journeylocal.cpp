#include "tests/app/DesktopSession.h"
#include "tests/app/ManagerProgramRun.h"
#include "tests/app/startup/DesktopLogin.h"
#include "tests/app/pages/LocalModeFixture.h"
#include "tests/app/startup/LocalDatabase.h"
#include "tests/app/startup/ProgramDriver.h"
#include "tests/app/startup/DeviceListJourney.h"
#include "tests/app/startup/UserPageJourney.h"

#include "app/servicelink/ServiceCertificateTrust.h"
#include "app/servicelink/ServiceHandler.h"
#include "common/ConfigHandler.h"
#include "server/LocalStorageAccessHelper.h"
#include "server/PrivateUserCredentials.h"
#include "server/SessionTokens.h"
#include "tests/support/TempEnvironment.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/TestRecords.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
const QString kPowerUser = QStringLiteral("chief");
const QString kPassword = QStringLiteral("Ch1efPass");

QString privateUser() { return QString::fromLatin1(LocalStorage::kPrivateUserName); }

// Writes as that user, the way another client of the storage does.
QList<int> writeAs(const UserCredentialPair &user, const DataSetItemList &items, bool shared)
{
    LocalStorageAccessHelper helper;
    QList<int> codes;
    helper.AuthAndWrite(user, items, shared, &codes, systemToken(), true);
    return codes;
}

// The database file and the storage itself.
class LocalJudge : public JourneyJudge
{
public:
    QString userValue(const QString &name, UserData::Key key) override { return file().user(name, key); }
    DataObjList sharedRecords() override
    {
        LocalStorageAccessHelper helper;
        QList<pDataObj> records;
        helper.AuthAndRead(PrivateUserCredentials(), {DataGet::RALL, QString()}, true, &records, nullptr,
                           systemToken(), true);
        return records;
    }
    int logIn(const QString &name, const QString &password) override { return LocalDatabase::logIn(name, password); }
    QString sharedGroupDn(const QString &name) override { return file().groupDn(name); }
    QList<int> writeOwn(const UserCredentialPair &user, const DataSetItemList &items) override
    {
        return writeAs(user, items, false);
    }
};

}

// The management program in local mode, run in this process through its
// own start-up and worked as an administrator works it; the database file
// is the judge. The journeys build on each other: a first start on a
// database that already holds shared data, the user page, the device
// lists, and last a restart of the built program on an X display.
class TestJourneyLocal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void firstStartCreatesThePowerUserAndKeepsTheData();
    void userPage();
    void deviceLists();
    void restartLogsInWithThePassword();

private:

    std::unique_ptr<TempEnvironment> m_env;
    QTemporaryDir m_programFolder;
    QTemporaryDir m_files;
    TestCertificate m_certificate;
    std::unique_ptr<ProgramDriver> m_program;
};

void TestJourneyLocal::initTestCase()
{
    m_env = std::make_unique<TempEnvironment>();
    QVERIFY(m_env->isValid() && m_programFolder.isValid() && m_files.isValid());
    QVERIFY(m_certificate.generate(m_env->root()));
    ConfigHandler::setProgramFolder(m_programFolder.path());
    QVERIFY(ConfigHandler::instance()->setValue(ConfigHandlerKey::DaemonExecutionEnable, QStringLiteral("False")));
    QVERIFY(!ServiceHandler::isRemoteMode());
    QVERIFY(LocalModeFixture::serveOnLoopback(m_certificate) != 0);
    // Directory accounts can be added (the page shows "Add AD Group").
    QVERIFY(ConfigHandler::instance()->setValue(ConfigHandlerKey::EnableAdCert, QStringLiteral("True")));
    QVERIFY(ServiceCertificateTrust::install());

    // A database that already holds shared data (copied from elsewhere)
    // and no power user yet.
    const TestRecords::SharedData shared = TestRecords::sharedData(
        {"Reception", "Archive"}, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, {0, 0, 1}, privateUser());
    QCOMPARE(writeAs(PrivateUserCredentials(), shared.records, true), QList<int>(5, 0));
    QCOMPARE(writeAs(PrivateUserCredentials(), shared.ties, true), QList<int>(3, 0));
    QVERIFY(LocalStorageAccessHelper().powerUserName().isEmpty());
}

void TestJourneyLocal::cleanupTestCase()
{
    m_program.reset();
}

// First start: the login dialog offers the creation of the power user; the
// main window opens with the data the database held before.
void TestJourneyLocal::firstStartCreatesThePowerUserAndKeepsTheData()
{
    const LocalDatabase db;
    m_program = std::make_unique<ProgramDriver>();
    ProgramDriver *program = m_program.get();
    QVERIFY(program->start([program](login &dialog) {
        return ProgramDriver::createPowerUser(dialog, kPowerUser, kPassword, program->dialogs());
    }));
    QCOMPARE(db.user(kPowerUser, QStringLiteral("user_class")), QStringLiteral("99"));
    QCOMPARE(LocalDatabase::logIn(kPowerUser, kPassword), 0);
    QCOMPARE(db.ownedBy(QStringLiteral("PyloGroup"), privateUser()), 2);
    QCOMPARE(db.ownedBy(QStringLiteral("PyloDevice"), privateUser()), 3);
    QCOMPARE(db.ownedBy(QStringLiteral("PyloOwnership"), privateUser()), 3);
    QVERIFY(QTest::qWaitFor([&] { return m_program->groupCount(QStringLiteral("All Devices")) == QLatin1String("3"); },
                            ProgramDriver::kWait));
    QCOMPARE(m_program->groupCount(QStringLiteral("Reception")), QStringLiteral("2"));
    QCOMPARE(m_program->groupCount(QStringLiteral("Archive")), QStringLiteral("1"));
    QVERIFY2(program->allAnswered(), qPrintable(program->unanswered().join(',')));
}

// The user page: accounts of both classes, class changes in place down and
// up (each with a new password, which then logs in), a description, the
// group visibility, a directory group by its dashed GUID, and the deletion
// of a user with its data.
void TestJourneyLocal::userPage()
{
    LocalJudge judge;
    UserPageJourney::run(*m_program, judge);
}

void TestJourneyLocal::deviceLists()
{
    LocalJudge judge;
    DeviceListJourney::run(*m_program, judge, QDir(m_files.path()));
}

// The program closed and started again: the built program, on an X
// display of the test's own, shows the power user's name locked; a wrong
// password clicked in is refused, and the right one logs in with Return.
void TestJourneyLocal::restartLogsInWithThePassword()
{
    m_program.reset();
    DesktopSession desktop;
    QVERIFY2(desktop.start(), "Xvfb did not start");
    QTemporaryDir instance;
    QVERIFY(instance.isValid());
    const LocalDatabase db;
    ManagerProgramRun run;
    QVERIFY(run.start(desktop.environment(), instance.path()));
    const QStringList login = desktop.waitForWindows(QStringLiteral("^Login"));
    QCOMPARE(login.size(), 1);
    // The name is locked and the password field has the keyboard once the
    // power user has been found.
    QVERIFY2(run.waitForOutput("Load Users from PyloUser Table"), run.output().constData());
    QVERIFY2(DesktopLogin::afterAClickedFailure(desktop, run, login.first(), kPassword, ProgramDriver::kWait),
             run.output().constData());
    QCOMPARE(desktop.waitForWindows(QStringLiteral("^Pylo Kestrum DB Server$")).size(), 1);
    // It shows the shared data the database holds.
    const QByteArray shown = QStringLiteral("devicelistmanager::loadAll groups %1 devices %2")
                                 .arg(db.ownedBy(QStringLiteral("PyloGroup"), privateUser()))
                                 .arg(db.ownedBy(QStringLiteral("PyloDevice"), privateUser()))
                                 .toLatin1();
    QVERIFY2(run.waitForOutput(shown), run.output().constData());
}

QTEST_MAIN(TestJourneyLocal)
#include "tst_journeylocal.moc"
