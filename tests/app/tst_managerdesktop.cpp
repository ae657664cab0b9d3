#include "tests/app/DesktopSession.h"
#include "tests/app/ManagerProgramRun.h"
#include "tests/app/ServiceChildFixture.h"

#include "app/servicelink/ServiceCertificateTrust.h"
#include "common/SystemSettings.h"
#include "restclient/CurlReqManager.h"
#include "storage/LocalStorage.h"
#include "tests/support/TestRecords.h"

#include <QSettings>
#include <QtTest>

namespace {
const QString kPowerUser = QStringLiteral("admin");
const QString kPassword = QStringLiteral("Adm1nPass");
const QString kLoginTitle = QStringLiteral("^Login");
// The window that follows an accepted login carries the program's name.
const QString kMainTitle = QStringLiteral("^Pylo Kestrum DB Server$");
// Where the toolbar's buttons sit in the main window, which keeps its size
// on the test's screen.
const QPoint kGeneralButton(74, 93);
const QPoint kPreferenceButton(157, 93);
const QPoint kUsersBack(1073, 582);
const QPoint kDeviceListsBack(1064, 343);
const QPoint kPreferenceCancel(1064, 279);
// The storage queue has delivered every result asked for.
const QByteArray kQueueDone = "defferStartSequenceAccess all done";

QString privateUser() { return QString::fromLatin1(LocalStorage::kPrivateUserName); }

// Shared groups and devices, and ties that place each device in a group.
DataSetItemList sharedData(const QStringList &groups, const QStringList &ips, const QList<int> &groupOfDevice)
{
    DataSetItemList items;
    for (const QString &name : groups)
        items.append({DataSet::e_write, TestRecords::group(name, privateUser())});
    for (const QString &ip : ips)
        items.append({DataSet::e_write, TestRecords::device(ip, privateUser())});
    for (int i = 0; i < ips.size(); ++i)
        items.append({DataSet::e_write, TestRecords::tieByTags(groups.at(groupOfDevice.at(i)), ips.at(i), privateUser())});
    return items;
}
}

// The built PyloDBServer on a real X server, worked through its windows as
// a user would: a real service behind it in service mode; in local mode
// the same folder, whose listener port the service holds.
class TestManagerDesktop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void closingTheLoginEndsWithZero();
    void loginOpensTheMainWindow();
    void takenListenerPortEndsWithOneAfterTheLogin();

private:
    // Starts the program and waits for its login window, ready for typing
    // once the output holds readyLine.
    QString startAndFindLogin(ManagerProgramRun &run, const QByteArray &readyLine);
    // Saves a picture of the whole screen beside the test program.
    void saveScreen(const QString &name);
    // How a floating page is reached: the toolbar button, the keys that
    // pick its item in the button's menu, the item's name, and the line
    // that says the page has its data (empty: nothing to wait for).
    struct PageWay
    {
        QPoint button;
        QStringList menuKeys;
        QByteArray item;
        QByteArray loadedLine;
        QPoint back; // the button that leaves the page
    };
    void showPage(ManagerProgramRun &run, const QString &window, const PageWay &way, const QString &picture);
    // Writes into the shared data as the private user, as another client.
    static void writeShared(const DataSetItemList &items);

    DesktopSession m_desktop;
    ServiceChildFixture m_service;
    QTemporaryDir m_instanceFolder;
};

void TestManagerDesktop::initTestCase()
{
    QVERIFY(m_instanceFolder.isValid());
    QVERIFY(QFileInfo(ManagerProgramRun::programPath()).isExecutable());
    QVERIFY2(m_desktop.start(), "Xvfb did not start");
    QVERIFY2(m_service.start(), m_service.process().output().constData());
    QVERIFY(ServiceCertificateTrust::install());
    ServiceClient system;
    QCOMPARE(system.login(QString::fromLatin1(LocalStorage::kPrivateUserName),
                          SystemSettings::privateUserPassword()),
             0);
    QCOMPARE(system.write({{DataSet::e_createUser, ServiceClient::user(kPowerUser, kPassword, 99)},
                           {DataSet::e_createUser, ServiceClient::user(QStringLiteral("op1"), kPassword, 1)}},
                          false),
             (QList<int>{0, 0}));
    writeShared(sharedData({"Lobby", "Hall"}, {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, {0, 0, 1}));
}

void TestManagerDesktop::writeShared(const DataSetItemList &items)
{
    ServiceClient system;
    QCOMPARE(system.login(privateUser(), SystemSettings::privateUserPassword()), 0);
    // Ties name their group and device, which must exist by then.
    DataSetItemList records;
    DataSetItemList ties;
    for (const DataSetItem &item : items)
        (item.data->value(Ownership::e_mapping_type).isEmpty() ? records : ties).append(item);
    for (const DataSetItemList &part : {records, ties})
        QCOMPARE(system.write(part, true), QList<int>(part.size(), 0));
}

void TestManagerDesktop::saveScreen(const QString &name)
{
    const QString screenshot = QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
    QFile::remove(screenshot);
    QProcess grabber;
    grabber.setProcessEnvironment(m_desktop.environment());
    grabber.start(QStringLiteral(PYLO_SCREEN_GRABBER), {screenshot});
    QVERIFY(grabber.waitForFinished(15000));
    QCOMPARE(grabber.exitCode(), 0);
    QVERIFY(QFileInfo(screenshot).size() > 0);
}

void TestManagerDesktop::cleanupTestCase()
{
    CurlReqManager::shutdown();
    QCOMPARE(m_service.process().stop(), 0);
}

QString TestManagerDesktop::startAndFindLogin(ManagerProgramRun &run, const QByteArray &readyLine)
{
    if (!run.start(m_desktop.environment(), m_instanceFolder.path()))
        return QString();
    const QStringList found = m_desktop.waitForWindows(kLoginTitle);
    if (found.size() != 1 || !run.waitForOutput(readyLine))
        return QString();
    return found.first();
}

void TestManagerDesktop::closingTheLoginEndsWithZero()
{
    ManagerProgramRun run;
    const QString window = startAndFindLogin(run, "login::resultCallback2 retrievePowerUser");
    QVERIFY2(!window.isEmpty(), run.output().constData());
    QVERIFY(m_desktop.typeInto(window, QString(), {QStringLiteral("Escape")}));
    QCOMPARE(run.waitForExit(), 0);
    QVERIFY(run.output().contains("login exit"));
}

void TestManagerDesktop::loginOpensTheMainWindow()
{
    ManagerProgramRun run;
    // The password field is enabled once the power user has been found.
    const QString window = startAndFindLogin(run, "login::resultCallback2 retrievePowerUser");
    QVERIFY2(!window.isEmpty(), run.output().constData());
    QVERIFY(m_desktop.typeInto(window, kPassword, {QStringLiteral("Return")}));
    QVERIFY2(run.waitForOutput("login success"), run.output().constData());
    QCOMPARE(m_desktop.waitForWindows(kMainTitle).size(), 1);
    QVERIFY(m_desktop.windows(kLoginTitle).isEmpty());
    saveScreen(QStringLiteral("managerdesktop-after-login.png"));

    // The device-list page shows the shared data, and what another client
    // writes next without anyone asking for it.
    QVERIFY2(run.waitForOutput("devicelistmanager::loadAll groups 2 devices 3"), run.output().constData());
    saveScreen(QStringLiteral("managerdesktop-devicelist.png"));
    writeShared(sharedData({"Roof"}, {"10.0.0.4"}, {0}));
    QVERIFY2(run.waitForOutput("devicelistmanager::loadAll groups 3 devices 4"), run.output().constData());
    saveScreen(QStringLiteral("managerdesktop-devicelist-updated.png"));

    // Each floating page, opened from the toolbar and left through its
    // Back (the preference page: Cancel) button.
    const QStringList main = m_desktop.windows(kMainTitle);
    QCOMPARE(main.size(), 1);
    const QStringList firstItem{QStringLiteral("Down"), QStringLiteral("Return")};
    const QStringList secondItem{QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return")};
    showPage(run, main.first(), {kGeneralButton, firstItem, "Manage User", kQueueDone, kUsersBack},
             QStringLiteral("managerdesktop-users.png"));
    if (QTest::currentTestFailed())
        return;
    showPage(run, main.first(), {kGeneralButton, secondItem, "Manage Device List", kQueueDone, kDeviceListsBack},
             QStringLiteral("managerdesktop-devicelists.png"));
    if (QTest::currentTestFailed())
        return;
    showPage(run, main.first(), {kPreferenceButton, {}, "Preference", QByteArray(), kPreferenceCancel},
             QStringLiteral("managerdesktop-preference.png"));
    QVERIFY(run.isRunning());
}

void TestManagerDesktop::showPage(ManagerProgramRun &run, const QString &window, const PageWay &way,
                                  const QString &picture)
{
    const qsizetype opened = run.output().size();
    QVERIFY(m_desktop.clickAt(window, way.button.x(), way.button.y()));
    QVERIFY(way.menuKeys.isEmpty() || m_desktop.press(way.menuKeys));
    QVERIFY2(run.waitForOutput("mainwindow::onToolbarMenuItemSelected \"" + way.item + '"', 15000, opened),
             run.output().mid(opened).constData());
    QVERIFY2(way.loadedLine.isEmpty() || run.waitForOutput(way.loadedLine, 15000, opened),
             run.output().mid(opened).constData());
    saveScreen(picture);

    const qsizetype left = run.output().size();
    QVERIFY(m_desktop.clickAt(window, way.back.x(), way.back.y()));
    // The device-list page loads again once the page has gone.
    QVERIFY2(run.waitForOutput("devicelistmanager::loadAll", 15000, left), run.output().mid(left).constData());
}

void TestManagerDesktop::takenListenerPortEndsWithOneAfterTheLogin()
{
    {
        QSettings ini(ConfigHandler::path(false), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Daemon/DaemonExecutionEnable"), QStringLiteral("False"));
    }
    ManagerProgramRun run;
    // In local mode the name is locked and the password field has the
    // keyboard as soon as the dialog shows.
    const QString window = startAndFindLogin(run, "Load Users from PyloUser Table");
    QVERIFY2(!window.isEmpty(), run.output().constData());
    QVERIFY(m_desktop.typeInto(window, kPassword, {QStringLiteral("Return")}));
    const QByteArray portText = QByteArray::number(m_service.port());
    QVERIFY2(run.waitForOutput("cannot listen on port " + portText), run.output().constData());
    // The message box shows over the main window, under the same title;
    // Return answers it.
    QStringList shown;
    QVERIFY(QTest::qWaitFor([&] {
        shown = m_desktop.windows(kMainTitle);
        return shown.size() >= 2;
    }, 15000));
    for (const QString &candidate : shown) {
        if (!run.isRunning())
            break;
        m_desktop.typeInto(candidate, QString(), {QStringLiteral("Return")});
        run.waitForExit(2000);
    }
    QCOMPARE(run.waitForExit(), 1);
}

QTEST_MAIN(TestManagerDesktop)
#include "tst_managerdesktop.moc"
