#include "tests/app/DesktopSession.h"
#include "tests/app/ManagerProgramRun.h"
#include "tests/app/startup/LocalDatabase.h"
#include "tests/app/startup/ProgramDriver.h"
#include "tests/app/startup/UserPageJourney.h"

#include "app/servicelink/ServiceCertificateTrust.h"
#include "app/servicelink/ServiceHandler.h"
#include "common/ConfigHandler.h"
#include "common/Messages.h"
#include "common/SimpleEnc.h"
#include "common/SystemSettings.h"
#include "model/DevListXml.h"
#include "model/DataObjTypeLists.h"
#include "server/LocalStorageAccessHelper.h"
#include "server/PrivateUserCredentials.h"
#include "server/SessionTokens.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempEnvironment.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/TestRecords.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
const QString kPowerUser = QStringLiteral("chief");
const QString kPassword = QStringLiteral("Ch1efPass");

QString privateUser() { return QString::fromLatin1(LocalStorage::kPrivateUserName); }
QString message(unsigned number) { return Messages::instance()->text(number); }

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
    int logIn(const QString &name, const QString &password) override { return LocalDatabase::logIn(name, password); }
    QString sharedGroupDn(const QString &name) override { return file().groupDn(name); }
    QList<int> writeOwn(const UserCredentialPair &user, const DataSetItemList &items) override
    {
        return writeAs(user, items, false);
    }
};

// A device list of version "1.0" as another program writes it: ten
// screens, six in the lobby and four in the hall.
QByteArray tenDevicesInTwoGroups()
{
    QByteArray xml = "<?xml version='1.0' encoding='UTF-8'?>\n<PyloVKT_DB Version=\"1.0\">\n<Groups>\n"
                     "<Group Name=\"Lobby\" Description=\"Entrance screens\"/>\n"
                     "<Group Name=\"Hall\" Description=\"Main hall\"/>\n</Groups>\n<Devices>\n";
    for (int n = 1; n <= 10; ++n)
        xml += QStringLiteral("<Device ID=\"screen-%1\" Description=\"Screen %1\" IP=\"10.1.0.%1\" Group=\"%2\" "
                              "DeviceName=\"Display %1\"/>\n")
                   .arg(n)
                   .arg(n <= 6 ? QStringLiteral("Lobby") : QStringLiteral("Hall"))
                   .toUtf8();
    return xml + "</Devices>\n</PyloVKT_DB>\n";
}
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
    QString filePath(const QString &name) const { return m_files.filePath(name); }
    bool waitForToast(QWidget *page, const QString &text) const
    {
        return QTest::qWaitFor([&] { return m_program->toast(page) == text && ProgramDriver::queueIdle(); },
                               ProgramDriver::kWait);
    }
    QString groupCount(const QString &group) const;
    void importFile(const QString &path);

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
    ConfigHandler *config = ConfigHandler::instance();
    QVERIFY(config->setValue(ConfigHandlerKey::DaemonExecutionEnable, QStringLiteral("False")));
    QVERIFY(!ServiceHandler::isRemoteMode());
    QVERIFY(config->setValue(ConfigHandlerKey::port, QString::number(ChildProcess::freePort())));
    QVERIFY(config->setValue(ConfigHandlerKey::sslKeyFile, m_certificate.keyFile()));
    QVERIFY(config->setValue(ConfigHandlerKey::sslCertFile, m_certificate.certFile()));
    // Directory accounts can be added (the page shows "Add AD Group").
    QVERIFY(config->setValue(ConfigHandlerKey::EnableAdCert, QStringLiteral("True")));
    {
        const auto listener = config->openSettings(ConfigHandlerKey::Listener);
        listener->setValue(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
        QVERIFY(ConfigHandler::syncSettings(*listener));
        // The toolbar's upgrade check goes nowhere.
        const auto general = config->openSettings(ConfigHandlerKey::General);
        for (const char *key : {"UpdateServer", "UpdateServerFallback", "StagingUpdateServer",
                                "StagingUpdateServerFallback"})
            general->setValue(QStringLiteral("Upgrade/") + QLatin1String(key), QStringLiteral("https://127.0.0.1:1"));
        QVERIFY(ConfigHandler::syncSettings(*general));
    }
    QVERIFY(ServiceCertificateTrust::install());

    // A database that already holds shared data (copied from elsewhere)
    // and no power user yet.
    QCOMPARE(writeAs(PrivateUserCredentials(),
                     {{DataSet::e_write, TestRecords::group(QStringLiteral("Reception"), privateUser())},
                      {DataSet::e_write, TestRecords::group(QStringLiteral("Archive"), privateUser())},
                      {DataSet::e_write, TestRecords::device(QStringLiteral("10.0.0.1"), privateUser())},
                      {DataSet::e_write, TestRecords::device(QStringLiteral("10.0.0.2"), privateUser())},
                      {DataSet::e_write, TestRecords::device(QStringLiteral("10.0.0.3"), privateUser())}},
                     true),
             QList<int>(5, 0));
    QCOMPARE(writeAs(PrivateUserCredentials(),
                     {{DataSet::e_write, TestRecords::tieByTags("Reception", "10.0.0.1", privateUser())},
                      {DataSet::e_write, TestRecords::tieByTags("Reception", "10.0.0.2", privateUser())},
                      {DataSet::e_write, TestRecords::tieByTags("Archive", "10.0.0.3", privateUser())}},
                     true),
             QList<int>(3, 0));
    QVERIFY(LocalStorageAccessHelper().powerUserName().isEmpty());
}

void TestJourneyLocal::cleanupTestCase()
{
    m_program.reset();
}

QString TestJourneyLocal::groupCount(const QString &group) const
{
    QTableWidget *groups = m_program->table("tbGroupList");
    for (int row = 0; row < groups->rowCount(); ++row) {
        if (groups->item(row, 0) && groups->item(row, 0)->text() == group)
            return groups->item(row, 1)->text();
    }
    return QString();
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
    QVERIFY(QTest::qWaitFor([&] { return groupCount(QStringLiteral("All Devices")) == QLatin1String("3"); },
                            ProgramDriver::kWait));
    QCOMPARE(groupCount(QStringLiteral("Reception")), QStringLiteral("2"));
    QCOMPARE(groupCount(QStringLiteral("Archive")), QStringLiteral("1"));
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

void TestJourneyLocal::importFile(const QString &path)
{
    devicelistmanage *page = m_program->importExportPage();
    m_program->dialogs().answerFiles({path});
    page->findChild<QPushButton *>(QStringLiteral("btnOpenFile"))->click();
    page->findChild<QPushButton *>(QStringLiteral("btnImportOk"))->click();
}

// Device lists: a "1.0" list of ten devices in two groups imported, seen on
// the device-list page with its counts; exported plain and encrypted, the
// encrypted file imported again. The user page opened right after an
// import or an export shows its list.
void TestJourneyLocal::deviceLists()
{
    ProgramDriver &program = *m_program;
    const LocalDatabase db;
    const int users = db.count(QStringLiteral("PyloUser")) - 2;
    QFile list(filePath(QStringLiteral("ten.xml")));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write(tenDevicesInTwoGroups());
    list.close();

    QVERIFY(program.openImportExportPage());
    devicelistmanage *page = program.importExportPage();
    importFile(list.fileName());
    QVERIFY2(waitForToast(page, message(5)), qPrintable(program.toast(page)));
    QCOMPARE(db.ownedBy(QStringLiteral("PyloDevice"), privateUser()), 13);
    QCOMPARE(db.devicesIn(QStringLiteral("Lobby")), 6);
    QCOMPARE(db.devicesIn(QStringLiteral("Hall")), 4);

    // Right after the import: back to the device list, on to the user page.
    QVERIFY(ProgramDriver::back(page));
    QVERIFY(program.chooseMenu(QStringLiteral("Manage User")));
    QVERIFY(QTest::qWaitFor([&] { return program.table("tbUserList")->rowCount() == users; }, ProgramDriver::kWait));
    QVERIFY(ProgramDriver::back(program.userPage()));
    QVERIFY(QTest::qWaitFor([&] { return groupCount(QStringLiteral("All Devices")) == QLatin1String("13"); },
                            ProgramDriver::kWait));
    QCOMPARE(groupCount(QStringLiteral("Lobby")), QStringLiteral("6"));
    QCOMPARE(groupCount(QStringLiteral("Hall")), QStringLiteral("4"));
    QCOMPARE(groupCount(QStringLiteral("Reception")), QStringLiteral("2"));

    // Exports, plain and encrypted, each followed at once by the user page.
    const QString plain = filePath(QStringLiteral("plain.xml"));
    const QString encrypted = filePath(QStringLiteral("encrypted.xml"));
    for (const QString &path : {plain, encrypted}) {
        QVERIFY(program.openImportExportPage());
        page->findChild<QCheckBox *>(QStringLiteral("cbExportEncryption"))->setChecked(path == encrypted);
        program.dialogs().answerFiles({path});
        page->findChild<QPushButton *>(QStringLiteral("btnExportOk"))->click();
        QVERIFY(ProgramDriver::back(page));
        QVERIFY(program.chooseMenu(QStringLiteral("Manage User")));
        QVERIFY(QTest::qWaitFor([&] { return program.table("tbUserList")->rowCount() == users; },
                                ProgramDriver::kWait));
        QVERIFY(ProgramDriver::back(program.userPage()));
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(path).size() > 0 && ProgramDriver::queueIdle(); },
                                ProgramDriver::kWait));
    }
    QFile plainFile(plain);
    QVERIFY(plainFile.open(QIODevice::ReadOnly));
    const QByteArray plainContent = plainFile.readAll();
    QFile encryptedFile(encrypted);
    QVERIFY(encryptedFile.open(QIODevice::ReadOnly));
    const QByteArray encryptedContent = encryptedFile.readAll();
    QVERIFY(!encryptedContent.startsWith("<?xml"));
    QCOMPARE(SimpleEnc::Decrypt(encryptedContent), plainContent);
    DataObjList exported;
    QCOMPARE(devListXMLtoDataObjList(plainContent, QStringLiteral("anyone"), exported), 0);
    QStringList addresses;
    for (const pDataObj &device : DataObjTypeLists(exported).devices)
        addresses.append(device->value(DeviceData::e_ip));
    addresses.sort();
    QCOMPARE(addresses, db.sharedAddresses());
    QCOMPARE(DataObjTypeLists(exported).groups.size(), 4);

    // The encrypted file imported again: every record is there already and
    // stays as it is.
    QVERIFY(program.openImportExportPage());
    importFile(encrypted);
    QVERIFY(QTest::qWaitFor([&] { return program.toast(page).startsWith(message(5)) && ProgramDriver::queueIdle(); },
                            ProgramDriver::kWait));
    QVERIFY2(program.toast(page).endsWith(QLatin1String("already existed, left unchanged"))
                 && !program.toast(page).contains(QLatin1String("failed")),
             qPrintable(program.toast(page)));
    QCOMPARE(db.ownedBy(QStringLiteral("PyloDevice"), privateUser()), 13);
    QCOMPARE(db.ownedBy(QStringLiteral("PyloGroup"), privateUser()), 4);
    QCOMPARE(db.devicesIn(QStringLiteral("Lobby")), 6);
    QVERIFY(ProgramDriver::back(page));
    QVERIFY2(program.allAnswered(), qPrintable(program.unanswered().join(',')));
}

// The program closed and started again: the built program, on an X
// display of the test's own, shows the power user's name locked and logs
// in with the password.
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
    QVERIFY(desktop.typeInto(login.first(), kPassword, {QStringLiteral("Return")}));
    QVERIFY2(run.waitForOutput("login success"), run.output().constData());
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
