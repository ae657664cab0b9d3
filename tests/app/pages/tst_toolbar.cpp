/*
 * Drives the toolbar in service mode against a local update server that answers the version query
 * with kOffer, inside a temporary environment and program folder. initTestCase points the General
 * settings at that server and installs its TLS configuration as the default. The test functions
 * then run in declaration order and share one toolbar, which the first creates and the rest reuse,
 * so their order matters. cleanup removes the controller script and the hand-over file after every
 * function and every data row, so each upgrade case starts without them.
 */
#include "app/watch/ControllerStart.h"
#include "desktop/ListMenuButton.h"
#include "app/servicelink/ServiceHandler.h"
#include "desktop/VersionText.h"
#include "upgrade/UpgradeHandOver.h"
#include "app/pages/toolbar.h"
#include "common/ConfigHandler.h"
#include "common/Messages.h"
#include "tests/support/LaunchRecorder.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TempEnvironment.h"
#include "tests/upgrade/UpdateTestServer.h"
#include "upgrade/CUpgrade.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
// The offer body served for the version query. The first test also writes it as a left-over
// hand-over file.
const QByteArray kOffer = "{ \"Info_id\" : 7, \"Version\" : \"v9.0.0\", \"AppName\" : "
                          "\"PyloSetup.exe\", \"AppSize\" : 20000 }";

// Creates the parent folders, writes the whole content, then sets the permissions. A failed
// mkpath, a failed open, a short write or a failed permission change gives false.
bool writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions)
{
    QFile file(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !file.open(QIODevice::WriteOnly)
        || file.write(content) != content.size())
        return false;
    file.close();
    return file.setPermissions(permissions);
}
}

// The toolbar in service mode, with a stand-in update server that offers
// a newer version. This program runs from a folder of its own, so that the
// controller file it places beside itself meets no other test.
class TestToolbar : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void leftOverHandOverIsRemovedAtTheStart();
    void menuEntriesReportTheirPage();
    void offeredUpgradeShowsTheButton();
    void upgradeHandOver_data();
    void upgradeHandOver();

private:
    // Looked up by object name on each call, so it finds the button of whichever toolbar m_toolbar
    // holds at the time.
    QPushButton *upgradeButton() const
    {
        return m_toolbar->findChild<QPushButton *>(QStringLiteral("btnSwUpgrade"));
    }

    std::unique_ptr<TempEnvironment> m_env;
    // Handed to ConfigHandler as the program folder in initTestCase. QTemporaryDir removes it with
    // its contents when the test object is destroyed.
    QTemporaryDir m_programFolder;
    UpdateTestServer m_server;
    QString m_versionPath;
    // Created by leftOverHandOverIsRemovedAtTheStart; every later test relies on it being set.
    std::unique_ptr<toolbar> m_toolbar;
};

void TestToolbar::initTestCase()
{
    m_env = std::make_unique<TempEnvironment>();
    QVERIFY(m_env->isValid());
    ConfigHandler::setProgramFolder(m_programFolder.path());
    QVERIFY(ServiceHandler::isRemoteMode());
    QVERIFY(m_server.start());
    // The path carries the upgrade query text and the LINUX parameter.
    // offeredUpgradeShowsTheButton expects exactly this path as the server's first request.
    m_versionPath = QStringLiteral("/api/application/update/16/%1?param=LINUX").arg(VersionText::upgradeQuery());
    m_server.setAnswer(m_versionPath, UpdateTestAnswer{200, kOffer, {}, UpdateTestAnswer::Complete});
    const auto general = ConfigHandler::instance()->openSettings(ConfigHandlerKey::General);
    // The primary address uses the host name localhost and the fallback uses base() with no host,
    // so both settings lead to the same test server.
    general->setValue(QStringLiteral("Upgrade/UpdateServer"), m_server.base(QStringLiteral("localhost")));
    general->setValue(QStringLiteral("Upgrade/UpdateServerFallback"), m_server.base());
    QVERIFY(ConfigHandler::syncSettings(*general));
    // New TLS connections take this configuration by default, so the toolbar's requests to the
    // test server can complete.
    QSslConfiguration::setDefaultConfiguration(m_server.trustingConfiguration());
    QVERIFY(!UpgradeHandOver::filePath().isEmpty());
}

void TestToolbar::cleanup()
{
    QFile::remove(serviceControllerPath());
    QFile::remove(UpgradeHandOver::filePath());
}

void TestToolbar::leftOverHandOverIsRemovedAtTheStart()
{
    // A hand-over file that exists before the toolbar is built must be gone once the constructor
    // has run.
    QVERIFY(writeFile(UpgradeHandOver::filePath(), kOffer, QFile::ReadOwner | QFile::WriteOwner));
    m_toolbar = std::make_unique<toolbar>();
    QVERIFY(!QFile::exists(UpgradeHandOver::filePath()));
    // The version label starts with "V ", the full version text and a separator. Whatever follows
    // the separator is not checked.
    QVERIFY(m_toolbar->findChild<QLabel *>(QStringLiteral("lbVersion"))
                ->text()
                .startsWith(QStringLiteral("V ") + VersionText::full() + QStringLiteral("  |  ")));
}

void TestToolbar::menuEntriesReportTheirPage()
{
    // Records each onMenuItemSelected emission; its first argument is the page name.
    QSignalSpy selected(m_toolbar.get(), &toolbar::onMenuItemSelected);
    auto *general = m_toolbar->findChild<ListMenuButton *>(QStringLiteral("btnGeneral"));
    QVERIFY(general && general->menuLayout());
    QMenu menu;
    general->menuLayout()->setupMenu(&menu);
    QStringList texts;
    for (QAction *action : menu.actions()) {
        texts.append(action->text());
        // Each menu action also carries its text as its What's This text, and none shows an icon.
        QCOMPARE(action->whatsThis(), action->text());
        QVERIFY(!action->isIconVisibleInMenu());
    }
    QCOMPARE(texts, (QStringList{"Manage User", "Manage Device List"}));
    // Triggering the second action reports "Manage Device List", and clicking the preference
    // button reports "Preference", giving two signals in that order.
    general->actionTriggered(menu.actions().at(1));
    m_toolbar->findChild<QPushButton *>(QStringLiteral("btnPreference"))->click();
    QCOMPARE(selected.size(), 2);
    QCOMPARE(selected.at(0).first().toString(), QStringLiteral("Manage Device List"));
    QCOMPARE(selected.at(1).first().toString(), QStringLiteral("Preference"));

    // Turning the menu off disables both the list button and the preference button; turning it on
    // again enables the list button.
    m_toolbar->setMenuEnabled(false);
    QVERIFY(!general->isEnabled());
    QVERIFY(!m_toolbar->findChild<QPushButton *>(QStringLiteral("btnPreference"))->isEnabled());
    m_toolbar->setMenuEnabled(true);
    QVERIFY(general->isEnabled());
}

void TestToolbar::offeredUpgradeShowsTheButton()
{
    // Waits up to 20 seconds for the version check to make the upgrade button visible inside the
    // toolbar.
    QVERIFY(QTest::qWaitFor([&] { return upgradeButton()->isVisibleTo(m_toolbar.get()); }, 20000));
    QCOMPARE(m_server.requests().first(), m_versionPath);
    // The stored offer is what a hand-over writes, so the upgradeHandOver rows depend on this test
    // passing first.
    QVERIFY(!CUpgrade::instance()->upgradeInfoJson().isEmpty());
}

void TestToolbar::upgradeHandOver_data()
{
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<bool>("controllerPresent");
    // Three rows: the user cancels the launcher dialog; the user confirms but no controller file
    // exists; the user confirms and the controller is present. Only the last one hands over.
    QTest::newRow("cancelled") << false << true;
    QTest::newRow("controller missing") << true << false;
    QTest::newRow("handed over") << true << true;
}

void TestToolbar::upgradeHandOver()
{
    QFETCH(bool, confirmed);
    QFETCH(bool, controllerPresent);
    if (controllerPresent)
        QVERIFY(writeFile(serviceControllerPath(), "#!/bin/sh\n", QFile::ReadOwner | QFile::ExeOwner));
    ScriptedDialogs dialogs;
    // Every dialog is accepted or rejected according to the row's confirmed flag.
    dialogs.answerDialogs([&](QDialog &) { return confirmed ? QDialog::Accepted : QDialog::Rejected; });
    LaunchRecorder launches;
    upgradeButton()->click();

    QCOMPARE(dialogs.dialogNames(), QStringList{"ServiceCtrLauncher"});
    // For example, confirmed true with controllerPresent false gives handedOver false, so no file,
    // no launch and exactly one warning box.
    const bool handedOver = confirmed && controllerPresent;
    QCOMPARE(QFile::exists(UpgradeHandOver::filePath()), handedOver);
    QCOMPARE(launches.starts().size(), handedOver ? 1 : 0);
    QCOMPARE(dialogs.boxes().size(), confirmed && !controllerPresent ? 1 : 0);
    if (!dialogs.boxes().isEmpty()) {
        QCOMPARE(dialogs.boxes().first().icon, QMessageBox::Warning);
        // Message 62 has the controller's name filled into its placeholder.
        QCOMPARE(dialogs.boxes().first().text, Messages::instance()->text(62).arg("PyloDBServiceController"));
    }
    if (!handedOver)
        return;
    QCOMPARE(launches.starts().first().program, serviceControllerPath());
    QFile handOver(UpgradeHandOver::filePath());
    QVERIFY(handOver.open(QIODevice::ReadOnly));
    // The hand-over file holds the stored upgrade info encoded as UTF-8.
    QCOMPARE(handOver.readAll(), CUpgrade::instance()->upgradeInfoJson().toUtf8());
    // The user bits are masked out before comparing, so the check covers the owner, group and
    // other bits: only the owner may read and write.
    QCOMPARE(handOver.permissions() & ~(QFile::ReadUser | QFile::WriteUser),
             QFile::ReadOwner | QFile::WriteOwner);
}

QTEST_MAIN(TestToolbar)
#include "tst_toolbar.moc"
