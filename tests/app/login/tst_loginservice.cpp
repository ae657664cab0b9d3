/*
 * Runs the login dialog end to end against a real backend child process, started with a DaemonHost
 * of localhost so the app runs in remote mode. The cases run in declared order and share state:
 * the first creates the power user, later ones log in with that account, try a wrong password and
 * reset the password to kNewPassword, and the last stops and restarts the service. Each case
 * builds a fresh login dialog, calls initLoginPage, then drives pages, fields and buttons through
 * LoginDialogDriver and waits up to kWait for the service's answers. Running a case alone or out
 * of order breaks these preconditions.
 */
#include "tests/app/login/LoginDialogDriver.h"
#include "tests/app/ServiceChildFixture.h"
#include "tests/app/watch/MachineControllers.h"

#include "app/login/BackendLoginHandler.h"
#include "app/servicelink/ServiceHandler.h"
#include "common/Messages.h"
#include "restclient/CurlReqManager.h"
#include "tests/support/ScriptedDialogs.h"

#include <QtTest>

namespace {
const QString kPowerUser = QStringLiteral("admin");
const QString kPassword = QStringLiteral("Adm1nPass");
// Set by resetWithFittingFile; logging in after the reset, and in the final restart case, depends
// on it.
const QString kNewPassword = QStringLiteral("N3wAdminPass");
// One timeout shared with the fixture, so every wait here is bounded the same way.
constexpr int kWait = ServiceChildFixture::kWait;
}

// The login dialog in service mode against the real PyloDBService, which
// the ini names by host name. The service and the login handler are one
// per process, so the cases build on each other.
class TestLoginService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void statusPageTurnsIntoCreation();
    void secondRunLogsInWithTheNameLocked();
    void wrongPasswordKeepsThePage();
    void returnLogsInAfterAClickedFailure();
    void resetWithFittingFile();
    void statusPageWaitsForAServiceThatComesBack();

private:
    // The page the dialog settles on once the service has answered.
    static bool waitForPage(const LoginDialogDriver &driver, const QString &page)
    {
        // qWaitFor keeps processing events while it polls, so the dialog's network replies can
        // arrive; it returns false once kWait runs out.
        return QTest::qWaitFor([&] { return driver.page() == page; }, kWait);
    }
    // True only when the dialog ends Accepted; a timeout or a red status gives false.
    bool logsIn(const QString &password);

    ServiceChildFixture m_service;
    // Its path is handed to the scripted reset answer in resetWithFittingFile.
    QTemporaryDir m_files;
    // Outside the watch's view: the status page never says the controller
    // is open.
    MachineControllers m_machineControllers;
};

void TestLoginService::initTestCase()
{
    QVERIFY(m_machineControllers.start());
    QVERIFY(m_files.isValid());
    // The child's captured output becomes the failure message, so a failed start shows the
    // service's own log.
    QVERIFY2(m_service.start(0, {{QStringLiteral("Daemon/DaemonHost"), QStringLiteral("localhost")}}),
             m_service.process().output().constData());
    // The localhost host name passed above is what must switch ServiceHandler into remote mode.
    QVERIFY(ServiceHandler::isRemoteMode());
    QCOMPARE(ServiceHandler::daemonHost(), QStringLiteral("localhost"));
}

void TestLoginService::cleanupTestCase()
{
    // The request manager is shut down before the service is stopped; a stop must report exit code
    // 0.
    CurlReqManager::shutdown();
    QCOMPARE(m_service.process().stop(), 0);
}

bool TestLoginService::logsIn(const QString &password)
{
    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    dialog.initLoginPage();
    // pgMain with the password enabled and the name prefilled with the power user appears only
    // once the service has answered and the account exists.
    if (!QTest::qWaitFor([&] { return driver.field("lePassword")->isEnabled()
                                      && driver.page() == QLatin1String("pgMain")
                                      && driver.field("leUserName")->text() == kPowerUser; },
                         kWait))
        return false;
    driver.type("lePassword", password);
    driver.click("btnLogin");
    // Stopping on a red status ends a rejected attempt early instead of waiting out kWait; only
    // Accepted then counts as success.
    return QTest::qWaitFor([&] { return dialog.result() == QDialog::Accepted || driver.statusIsRed(); }, kWait)
        && dialog.result() == QDialog::Accepted;
}

void TestLoginService::statusPageTurnsIntoCreation()
{
    ScriptedDialogs dialogs;
    // Queues a single Ok answer for a message box the creation flow opens.
    dialogs.answerBoxes({QMessageBox::Ok});
    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    dialog.initLoginPage();
    // Right after initLoginPage the dialog shows the status page; with no power user yet, it must
    // move on to creation.
    QCOMPARE(driver.page(), QStringLiteral("pgConnectionStatus"));
    QVERIFY(driver.button("btnConnectionStatus")->isEnabled());
    QVERIFY(waitForPage(driver, QStringLiteral("pgCreatePowerUser")));
    QVERIFY(QTest::qWaitFor([&] { return driver.field("lePowerUser")->isEnabled(); }, kWait));

    driver.create(kPowerUser, kPassword, kPassword);
    QTRY_COMPARE_WITH_TIMEOUT(dialog.result(), int(QDialog::Accepted), kWait);
    // The status must show catalog entry 68 word for word.
    QCOMPARE(driver.status()->text(), Messages::instance()->text(68));
    const QSharedPointer<LoginUserInfo> user = BackendLoginHandler::instance()->userInfo();
    QVERIFY(user);
    QCOMPARE(user->name, kPowerUser);
    QVERIFY(!user->token.isEmpty());
}

void TestLoginService::secondRunLogsInWithTheNameLocked()
{
    QVERIFY(logsIn(kPassword));
}

void TestLoginService::wrongPasswordKeepsThePage()
{
    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    dialog.initLoginPage();
    QVERIFY(waitForPage(driver, QStringLiteral("pgMain")));
    QVERIFY(QTest::qWaitFor([&] { return driver.field("lePassword")->isEnabled(); }, kWait));
    // The user name stays disabled once the power user exists, so only the password can change.
    QVERIFY(!driver.field("leUserName")->isEnabled());
    driver.type("lePassword", QStringLiteral("Wr0ngPass"));
    driver.click("btnLogin");
    QVERIFY(QTest::qWaitFor([&] { return driver.statusIsRed(); }, kWait));
    // Catalog entry 69 and a colon start the text; the rest may vary with the service's reply.
    QVERIFY(driver.status()->text().startsWith(Messages::instance()->text(69) + ":"));
    QCOMPARE(driver.page(), QStringLiteral("pgMain"));
    QCOMPARE(driver.field("lePassword")->text(), QStringLiteral("Wr0ngPass"));
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

// The failed attempt is made with the mouse; the right password, typed
// over the wrong one the field gives back selected, logs in with Return:
// the service answers with a session.
void TestLoginService::returnLogsInAfterAClickedFailure()
{
    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    dialog.initLoginPage();
    // The window must be shown and active so real mouse and key events reach it and focusWidget is
    // not null.
    QVERIFY(driver.showActive());
    QVERIFY(waitForPage(driver, QStringLiteral("pgMain")));
    QVERIFY(QTest::qWaitFor([&] { return driver.field("lePassword")->isEnabled(); }, kWait));
    driver.type("lePassword", QStringLiteral("Wr0ngPass"));
    QTest::mouseClick(driver.button("btnLogin"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return driver.statusIsRed(); }, kWait));
    // This check lets the keyClicks below replace the wrong password instead of appending to it.
    QVERIFY(driver.readyForRetyping("lePassword"));

    // With no session before Return, the session checked afterwards can only come from this login.
    QVERIFY(!BackendLoginHandler::instance()->userInfo());
    QTest::keyClicks(QApplication::focusWidget(), kPassword);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(dialog.result(), int(QDialog::Accepted), kWait);
    const QSharedPointer<LoginUserInfo> user = BackendLoginHandler::instance()->userInfo();
    QVERIFY(user);
    QVERIFY(!user->token.isEmpty());
}

void TestLoginService::resetWithFittingFile()
{
    ScriptedDialogs dialogs;
    dialogs.answerDialogs(LoginDialogDriver::resetAnswer(dialogs, m_files.path(), kNewPassword, true));
    {
        login dialog(BackendLoginHandler::instance());
        LoginDialogDriver driver(dialog);
        dialog.initLoginPage();
        QVERIFY(waitForPage(driver, QStringLiteral("pgMain")));
        QVERIFY(QTest::qWaitFor([&] { return driver.field("lePassword")->isEnabled(); }, kWait));
        driver.click("btnForgotPassword");
        QVERIFY(QTest::qWaitFor([&] { return driver.button("btnLogin")->isEnabled(); }, kWait));
        QCOMPARE(driver.status()->text(), QString());
    }
    QVERIFY(dialogs.boxes().isEmpty());
    // Logging in with kNewPassword proves the reset changed the password on the service.
    QVERIFY(logsIn(kNewPassword));
}

// The service stops while a dialog is open: the dialog falls back to the
// status page, tests the service once a second, and shows the login page
// again once the service answers.
void TestLoginService::statusPageWaitsForAServiceThatComesBack()
{
    // Stopping first makes the dialog's first probe fail, so it must land on the status page.
    QCOMPARE(m_service.process().stop(), 0);
    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    dialog.initLoginPage();
    QVERIFY(waitForPage(driver, QStringLiteral("pgConnectionStatus")));

    QVERIFY(m_service.process().start(ServiceChildFixture::programPath(), {QStringLiteral("enable_debug")}));
    // The restart may take up to 30000 ms to open its port, longer than kWait.
    QVERIFY(m_service.process().waitForPort(m_service.port(), 30000));
    QVERIFY(waitForPage(driver, QStringLiteral("pgMain")));
    QVERIFY(QTest::qWaitFor([&] { return driver.field("leUserName")->text() == kPowerUser; }, kWait));
    driver.type("lePassword", kNewPassword);
    driver.click("btnLogin");
    QTRY_COMPARE_WITH_TIMEOUT(dialog.result(), int(QDialog::Accepted), kWait);
}

// QTEST_MAIN builds the application and runs the private slots in declaration order, which the
// shared state relies on.
QTEST_MAIN(TestLoginService)
#include "tst_loginservice.moc"
