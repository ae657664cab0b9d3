/*
 * Runs the main window in service mode against a child service process. The child starts with a
 * short keep-alive, and every update server setting points at loopback port 1. Setup logs in as
 * the private user to create the power user, links the window's service connection as that user,
 * and records message boxes and launches through ScriptedDialogs and LaunchRecorder. One test
 * writes groups, devices and ties from a second client and waits for the window's tables to show
 * them with their counts. The other stops the child and expects exactly one critical message and
 * one relaunch of this program.
 */
#include "tests/app/ServiceChildFixture.h"

#include "app/servicelink/ServiceCertificateTrust.h"
#include "app/pages/devicelistmanager.h"
#include "app/pages/mainwindow.h"
#include "restclient/CurlReqManager.h"
#include "tests/support/LaunchRecorder.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TestRecords.h"

#include <QTableWidget>

#include <memory>

namespace {
// The keep-alive passed to the child; the stopped-service test waits three of these periods in
// milliseconds.
constexpr int kKeepAlive = 200;
constexpr int kWait = ServiceChildFixture::kWait;
const QString kPowerUser = QStringLiteral("chief");
const QString kPowerPassword = QStringLiteral("Ch1efPw9");

QString privateUser() { return QString::fromLatin1(LocalStorage::kPrivateUserName); }

// A missing item reads as an empty string, so absent cells compare as empty rather than crash.
QString cell(const QTableWidget *table, int row, int column)
{
    const QTableWidgetItem *item = table->item(row, column);
    return item ? item->text() : QString();
}

// Returns the first row whose column 0 equals text exactly, or -1.
int rowOf(const QTableWidget *table, const QString &text)
{
    for (int row = 0; row < table->rowCount(); ++row) {
        if (cell(table, row, 0) == text)
            return row;
    }
    return -1;
}
}

// The main window in service mode against the real PyloDBService: what
// other clients write shows up on its own, and a lost service ends in one
// message and a restart.
class TestMainWindowService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void anotherClientsDataAppearsWithItsCounts();
    void stoppedServiceTellsOnceAndRestarts();

private:
    // Column 1 of the All Devices, Lobby and Hall rows, in that order. A missing row contributes
    // an empty string, so the list cannot match until every row has appeared.
    bool showsCounts(const QStringList &expected) const
    {
        QStringList counts;
        for (const QString &name : {QStringLiteral("All Devices"), QStringLiteral("Lobby"), QStringLiteral("Hall")}) {
            const int row = rowOf(m_groups, name);
            counts.append(row < 0 ? QString() : cell(m_groups, row, 1));
        }
        return counts == expected;
    }

    ServiceChildFixture m_service;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    std::unique_ptr<LaunchRecorder> m_launches;
    std::unique_ptr<mainwindow> m_window;
    QTableWidget *m_groups = nullptr;
    QTableWidget *m_devices = nullptr;
};

void TestMainWindowService::initTestCase()
{
    // On failure the message is the child process's output.
    QVERIFY2(m_service.start(kKeepAlive, {{"Upgrade/UpdateServer", "https://127.0.0.1:1"},
                                          {"Upgrade/UpdateServerFallback", "https://127.0.0.1:1"},
                                          {"Upgrade/StagingUpdateServer", "https://127.0.0.1:1"},
                                          {"Upgrade/StagingUpdateServerFallback", "https://127.0.0.1:1"}}),
             m_service.process().output().constData());
    QVERIFY(ServiceHandler::isRemoteMode());
    QVERIFY(ServiceCertificateTrust::install());
    ServiceClient system;
    QCOMPARE(system.login(privateUser(), SystemSettings::privateUserPassword()), 0);
    QCOMPARE(system.write({{DataSet::e_createUser, ServiceClient::user(kPowerUser, kPowerPassword, 99)}}, false),
             QList<int>{0});
    // The window's service link logs in as the power user just created.
    QVERIFY(connectServiceLink(kPowerUser, kPowerPassword));

    // Both recorders are created before the window, so they catch every box and launch it makes.
    m_dialogs = std::make_unique<ScriptedDialogs>();
    m_launches = std::make_unique<LaunchRecorder>();
    m_window = std::make_unique<mainwindow>();
    m_window->show();
    m_groups = m_window->findChild<QTableWidget *>(QStringLiteral("tbGroupList"));
    m_devices = m_window->findChild<QTableWidget *>(QStringLiteral("tbDeviceList"));
    QVERIFY(m_groups && m_devices);
    // The first row reading "All Devices" shows the group table has loaded.
    QVERIFY(QTest::qWaitFor([&] { return cell(m_groups, 0, 0) == QStringLiteral("All Devices"); }, kWait));
    QVERIFY(ServiceHandler::instance()->isReady());
}

void TestMainWindowService::cleanup()
{
    // On failure, the last 8000 bytes of the child's output are printed.
    if (QTest::currentTestFailed())
        qWarning("%s", m_service.process().output().right(8000).constData());
}

void TestMainWindowService::cleanupTestCase()
{
    // The window goes first, then the curl manager shuts down, then the child is stopped if it
    // still runs.
    m_window.reset();
    CurlReqManager::shutdown();
    if (m_service.process().isRunning())
        m_service.process().stop();
}

void TestMainWindowService::anotherClientsDataAppearsWithItsCounts()
{
    // Before any data is written, All Devices counts 0.
    QCOMPARE(cell(m_groups, 0, 1), QStringLiteral("0"));
    ServiceClient other;
    QCOMPARE(other.login(privateUser(), SystemSettings::privateUserPassword()), 0);
    using namespace TestRecords;
    QCOMPARE(other.write({{DataSet::e_write, group("Lobby", privateUser())},
                          {DataSet::e_write, group("Hall", privateUser())},
                          {DataSet::e_write, device("10.0.0.1", privateUser())},
                          {DataSet::e_write, device("10.0.0.2", privateUser())},
                          {DataSet::e_write, device("10.0.0.3", privateUser())}},
                         true),
             (QList<int>{0, 0, 0, 0, 0}));
    // The ties put two devices in Lobby and one in Hall, giving the counts 3 for All Devices, 2
    // for Lobby and 1 for Hall.
    QCOMPARE(other.write({{DataSet::e_write, tieByTags("Lobby", "10.0.0.1", privateUser())},
                          {DataSet::e_write, tieByTags("Lobby", "10.0.0.2", privateUser())},
                          {DataSet::e_write, tieByTags("Hall", "10.0.0.3", privateUser())}},
                         true),
             (QList<int>{0, 0, 0}));

    // Nothing asks the window to reload; the data must arrive on its own. The failure message
    // gives both tables' row counts.
    QVERIFY2(QTest::qWaitFor([&] { return showsCounts({"3", "2", "1"}) && m_devices->rowCount() == 3; }, kWait),
             qPrintable(QStringLiteral("%1 groups, %2 devices").arg(m_groups->rowCount()).arg(m_devices->rowCount())));
    QCOMPARE(cell(m_devices, rowOf(m_devices, "10.0.0.2"), 2), QStringLiteral("screen 10.0.0.2"));
    QVERIFY(m_dialogs->boxes().isEmpty());
}

void TestMainWindowService::stoppedServiceTellsOnceAndRestarts()
{
    // Stopping the child is expected to return 0.
    QCOMPARE(m_service.process().stop(), 0);
    QVERIFY(QTest::qWaitFor([&] { return !m_launches->starts().isEmpty(); }, kWait));
    // Later keep-alive failures change nothing.
    QTest::qWait(3 * kKeepAlive);

    // Only one box appears, even after the further keep-alive failures.
    QCOMPARE(m_dialogs->boxes().size(), 1);
    const ScriptedDialogs::Box box = m_dialogs->boxes().first();
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.parent.data(), m_window.get());
    QCOMPARE(box.text, QStringLiteral("The DB Service has stopped. The program will restart and wait for you "
                                      "to log in once the service is back."));
    QCOMPARE(m_launches->starts().size(), 1);
    QCOMPARE(m_launches->starts().first().program, QCoreApplication::applicationFilePath());
    // The relaunch uses the same executable and the same arguments, without the program name.
    QCOMPARE(m_launches->starts().first().arguments, QCoreApplication::arguments().mid(1));
}

QTEST_MAIN(TestMainWindowService)
#include "tst_mainwindowservice.moc"
