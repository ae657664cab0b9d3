/*
 * Drives the local-mode login dialog against a fresh public folder through the scripted flow:
 * creation of the power user (its refusals included), logins, password resets, Exit, the
 * connection status page and a missing service controller. Every case builds its own `login`
 * dialog on the shared BackendLoginHandler, with a LoginDialogDriver to type, click and read
 * pages. ScriptedDialogs answers each message box or dialog the case opens and records it. QtTest
 * runs the slots in declaration order. creatingAdminLogsIn must come after the refusals and before
 * every login case, and resetWithFittingFile leaves kNewPassword as the power user's password.
 */
#include "tests/app/login/LocalLoginSetup.h"
#include "tests/app/login/LoginDialogDriver.h"

#include "app/login/BackendLoginHandler.h"
#include "app/watch/ControllerStart.h"
#include "app/watch/ProcessChecker.h"
#include "common/Messages.h"
#include "server/LocalStorageAccessHelper.h"
#include "tests/app/watch/MachineControllers.h"
#include "tests/support/LaunchRecorder.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TempEnvironment.h"

#include <QValidator>
#include <QtTest>

#include <memory>

namespace {
// Name given to the power user that creatingAdminLogsIn creates; secondRunLocksTheName then
// expects it prefilled and disabled.
const QString kPowerUser = QStringLiteral("admin");
// Has to pass the creation's strength check, unlike "password", which the weak-password row sees
// refused with a box.
const QString kPassword = QStringLiteral("Adm1nPass");
// The password a fitting reset file sets; from resetWithFittingFile on, only this one logs in.
const QString kNewPassword = QStringLiteral("N3wAdminPass");
// Timeout in milliseconds for every qWaitFor and QTRY wait, since logins are answered
// asynchronously.
constexpr int kWait = 10000;

// Expected texts are read from the same Messages catalogue the dialog uses, so a rewording there
// does not break the comparisons.
QString message(unsigned number)
{
    return Messages::instance()->text(number);
}
}

// The login dialog in local mode over a fresh public folder. The database
// and the login handler are one per process, so the cases build on each
// other: creation of the power user, then logins and the reset.
class TestLoginLocal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void freshFolderOffersCreation();
    void creationRefusals_data();
    void creationRefusals();
    void refusalGoesWithTheTypingOrTheNextMessage_data();
    void refusalGoesWithTheTypingOrTheNextMessage();
    void returnOnTheCreationPagePressesCreate();
    void creatingAdminLogsIn();
    void secondRunLocksTheName();
    void loginRefusals_data();
    void loginRefusals();
    void returnLogsInAfterAFailedAttempt_data();
    void returnLogsInAfterAFailedAttempt();
    void fieldsTakeWhatTheyShould_data();
    void fieldsTakeWhatTheyShould();
    void resetFileForAnotherCodeChangesNothing();
    void resetWithFittingFile();
    void exitButtonRejects();
    void statusPageFollowsTheController();
    void missingControllerIsNamed();

private:
    // Returns true only when a fresh dialog on the login page accepts `password`; a refusal
    // returns false as soon as the status line turns red.
    bool logsIn(const QString &password);

    // Filled by setUpLocalLogin and kept for the whole run; the reset cases take its root as the
    // folder for the reset file.
    std::unique_ptr<TempEnvironment> m_env;
    // Outside the watch's view: the dialog sees no controller unless the
    // test says one runs.
    MachineControllers m_machineControllers;
};

void TestLoginLocal::initTestCase()
{
    // Started before the login setup; a failure here aborts every case, because QVERIFY in
    // initTestCase ends the run.
    QVERIFY(m_machineControllers.start());
    setUpLocalLogin(m_env);
}

bool TestLoginLocal::logsIn(const QString &password)
{
    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    dialog.initLoginPage();
    driver.type("lePassword", password);
    driver.click("btnLogin");
    // The wait ends on either outcome, so a wrong password fails fast instead of waiting out
    // kWait; the second test tells acceptance from refusal or timeout.
    return QTest::qWaitFor([&] { return dialog.result() == QDialog::Accepted || driver.statusIsRed(); }, kWait)
        && dialog.result() == QDialog::Accepted;
}

void TestLoginLocal::freshFolderOffersCreation()
{
    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    // Size and frameless flag are checked before initLoginPage, so they hold from construction on.
    QCOMPARE(dialog.size(), QSize(450, 312));
    QVERIFY(dialog.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(driver.field("leUserName")->text().isEmpty());
    dialog.initLoginPage();
    // Without a power user in the database, initLoginPage picks the creation page instead of
    // pgMain.
    QCOMPARE(driver.page(), QStringLiteral("pgCreatePowerUser"));
}

void TestLoginLocal::creationRefusals_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<QString>("boxText");
    // Each row leads to one refusal: statusText for a red status line, boxText for a message box;
    // an empty string means that channel stays silent.
    QTest::newRow("no name") << "" << kPassword << kPassword << message(95) << "";
    QTest::newRow("no password") << kPowerUser << "" << "" << message(74) << "";
    QTest::newRow("weak password") << kPowerUser << "password" << "password" << "" << message(73);
    QTest::newRow("confirmation differs") << kPowerUser << kPassword << "Adm1nPasz" << message(54) << "";
    QTest::newRow("cancelled at the question") << kPowerUser << kPassword << kPassword << ""
                                               << "Once you create the power user,\nyou can NOT change "
                                                  "the username and password.\nWould you like to continue?";
}

void TestLoginLocal::creationRefusals()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, confirmation);
    QFETCH(QString, statusText);
    QFETCH(QString, boxText);
    ScriptedDialogs dialogs;
    // Every box is answered Cancel; besides the question, this also closes the weak-password box.
    dialogs.answerBoxes({QMessageBox::Cancel});
    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    dialog.initLoginPage();
    driver.create(name, password, confirmation);
    QCOMPARE(driver.status()->text(), statusText);
    // The status line may quote a handler's reason: never taken for markup.
    QCOMPARE(driver.status()->textFormat(), Qt::PlainText);
    // Colour is checked only for rows that expect a status line; an empty line has no colour to
    // test.
    if (!statusText.isEmpty())
        QVERIFY(driver.statusIsRed());
    // At most one box per attempt: 0 when boxText is empty, 1 otherwise.
    QCOMPARE(dialogs.boxes().size(), boxText.isEmpty() ? 0 : 1);
    if (!boxText.isEmpty()) {
        QCOMPARE(dialogs.boxes().first().text, boxText);
        QCOMPARE(dialogs.boxes().first().title, QStringLiteral("Pylo Kestrum DB Server"));
    }
    QCOMPARE(driver.page(), QStringLiteral("pgCreatePowerUser"));
    QVERIFY(driver.button("btnCreatePowerUser")->isEnabled());
    // The dialog stays open and unaccepted, with Create enabled again for another try.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

// A refusal stands until what it was about is typed again, or until the
// next press answers with a box of its own: never under a later box.
void TestLoginLocal::refusalGoesWithTheTypingOrTheNextMessage_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QByteArray>("corrected");
    QTest::addColumn<QString>("correction");
    QTest::addColumn<bool>("typed");
    // `corrected` names the field to fix and `correction` its new text; `typed` picks between key
    // typing and a programmatic setText.
    QTest::newRow("name typed") << "" << kPassword << kPassword << message(95)
                                << QByteArray("lePowerUser") << kPowerUser << true;
    QTest::newRow("password typed") << kPowerUser << "" << kPassword << message(74)
                                    << QByteArray("lePowerUserPw") << kPassword << true;
    QTest::newRow("confirmation typed") << kPowerUser << kPassword << "Adm1nPasz" << message(54)
                                        << QByteArray("lePowerUserPwCfrm") << kPassword << true;
    // Filled in without typing (as a paste of the program would): the line
    // stays until the press, whose box then stands alone.
    QTest::newRow("confirmation filled in")
        << kPowerUser << kPassword << "Adm1nPasz" << message(54) << QByteArray("lePowerUserPwCfrm")
        << kPassword << false;
}

void TestLoginLocal::refusalGoesWithTheTypingOrTheNextMessage()
{
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, confirmation);
    QFETCH(QString, refusal);
    QFETCH(QByteArray, corrected);
    QFETCH(QString, correction);
    QFETCH(bool, typed);
    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    ScriptedDialogs dialogs;
    dialogs.answerBoxes({QMessageBox::Cancel});
    QStringList beneathBoxes;
    dialogs.watchBoxes(
        [&](const ScriptedDialogs::Box &) { beneathBoxes << driver.status()->text(); });
    dialog.initLoginPage();
    driver.create(name, password, confirmation);
    QCOMPARE(driver.status()->text(), refusal);
    QVERIFY(driver.statusIsRed());

    if (typed)
        driver.type(corrected.constData(), correction);
    else
        driver.field(corrected.constData())->setText(correction);
    QCOMPARE(driver.status()->text(), typed ? QString() : refusal);

    // All fields are now valid, so this press opens the confirmation question rather than another
    // refusal.
    driver.click("btnCreatePowerUser");
    QCOMPARE(dialogs.boxes().size(), 1);
    QVERIFY(
        dialogs.boxes().first().text.startsWith(QStringLiteral("Once you create the power user")));
    // Exactly one box, shown over an empty status line, in both the typed and the filled-in row.
    QCOMPARE(beneathBoxes, QStringList {QString()});
    QCOMPARE(driver.status()->text(), QString());
}

// Return on the creation page presses Create, not the Login of the hidden
// page: the question before the creation opens (answered Cancel here, so
// the power user is created by the case after).
void TestLoginLocal::returnOnTheCreationPagePressesCreate()
{
    ScriptedDialogs dialogs;
    dialogs.answerBoxes({QMessageBox::Cancel});
    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    dialog.initLoginPage();
    // The dialog must be shown and active so that the Return key reaches the focused field and its
    // default button.
    QVERIFY(driver.showActive());
    driver.type("lePowerUser", kPowerUser);
    driver.type("lePowerUserPw", kPassword);
    driver.type("lePowerUserPwCfrm", kPassword);
    QTest::keyClick(driver.field("lePowerUserPwCfrm"), Qt::Key_Return);
    QCOMPARE(dialogs.boxes().size(), 1);
    QVERIFY(dialogs.boxes().first().text.startsWith(QStringLiteral("Once you create the power user")));
    QCOMPARE(driver.page(), QStringLiteral("pgCreatePowerUser"));
    // Cancel left the database without a power user; creatingAdminLogsIn depends on that.
    QVERIFY(LocalStorageAccessHelper().powerUserName().isEmpty());
}

void TestLoginLocal::creatingAdminLogsIn()
{
    ScriptedDialogs dialogs;
    // Ok answers the confirmation question, so the creation goes on and logs the new user in.
    dialogs.answerBoxes({QMessageBox::Ok});
    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    dialog.initLoginPage();
    driver.create(kPowerUser, kPassword, kPassword);
    QTRY_COMPARE_WITH_TIMEOUT(dialog.result(), int(QDialog::Accepted), kWait);
    QCOMPARE(driver.status()->text(), message(68));
    QVERIFY(driver.statusIsBlue());
    QCOMPARE(dialogs.boxes().size(), 1);
    // The handler keeps this user for the rest of the run.
    const QSharedPointer<LoginUserInfo> user = BackendLoginHandler::instance()->userInfo();
    QVERIFY(user);
    QCOMPARE(user->name, kPowerUser);
}

void TestLoginLocal::secondRunLocksTheName()
{
    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    dialog.initLoginPage();
    // With a power user stored, initLoginPage opens pgMain, with the name filled in and locked.
    QCOMPARE(driver.page(), QStringLiteral("pgMain"));
    QCOMPARE(driver.field("leUserName")->text(), kPowerUser);
    QVERIFY(!driver.field("leUserName")->isEnabled());
    QVERIFY(driver.field("lePassword")->text().isEmpty());
    QVERIFY(logsIn(kPassword));
}

void TestLoginLocal::loginRefusals_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("statusText");
    // Only a prefix is checked: the handler's reason follows the colon (e.g. ": wrong password").
    QTest::newRow("wrong password") << "Wr0ngPass" << message(69) + ":";
    QTest::newRow("no password") << "" << message(74);
}

void TestLoginLocal::loginRefusals()
{
    QFETCH(QString, password);
    QFETCH(QString, statusText);
    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    dialog.initLoginPage();
    driver.type("lePassword", password);
    driver.click("btnLogin");
    QVERIFY(QTest::qWaitFor([&] { return driver.statusIsRed(); }, kWait));
    QVERIFY2(driver.status()->text().startsWith(statusText), qPrintable(driver.status()->text()));
    QCOMPARE(driver.page(), QStringLiteral("pgMain"));
    // A refused login keeps the typed password in the field.
    QCOMPARE(driver.field("lePassword")->text(), password);
    QVERIFY(driver.button("btnLogin")->isEnabled());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));

    // The refusal does not stand under the reset dialog, nor once the
    // password is typed again.
    ScriptedDialogs dialogs;
    // The sentinel tells "reset dialog never opened" apart from "opened over an empty status
    // line".
    QString beneathReset = QStringLiteral("(not opened)");
    dialogs.answerDialogs([&](QDialog &) {
        beneathReset = driver.status()->text();
        // Rejecting the reset dialog leaves the password as it was.
        return int(QDialog::Rejected);
    });
    driver.click("btnForgotPassword");
    QCOMPARE(beneathReset, QString());
    // Logging in again with the same wrong password brings the red refusal back, so that typing
    // one character can be shown to clear it.
    driver.click("btnLogin");
    QVERIFY(QTest::qWaitFor(
        [&] { return driver.statusIsRed() && !driver.status()->text().isEmpty(); }, kWait));
    QTest::keyClicks(driver.field("lePassword"), QStringLiteral("x"));
    QCOMPARE(driver.status()->text(), QString());
}

// A failed attempt, made with the mouse or with Return, gives the keyboard
// back to the password field with the wrong password selected: the right
// one typed over it logs in with Return.
void TestLoginLocal::returnLogsInAfterAFailedAttempt_data()
{
    QTest::addColumn<bool>("clicked");
    QTest::newRow("failure clicked") << true;
    QTest::newRow("failure by Return") << false;
}

void TestLoginLocal::returnLogsInAfterAFailedAttempt()
{
    QFETCH(bool, clicked);
    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    dialog.initLoginPage();
    QVERIFY(driver.showActive());
    QLineEdit *password = driver.field("lePassword");
    driver.type("lePassword", QStringLiteral("Wr0ngPass"));
    if (clicked)
        QTest::mouseClick(driver.button("btnLogin"), Qt::LeftButton);
    else
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(QTest::qWaitFor([&] { return driver.statusIsRed(); }, kWait));
    QVERIFY(driver.readyForRetyping("lePassword"));

    QTest::keyClicks(QApplication::focusWidget(), kPassword);
    QCOMPARE(password->text(), kPassword);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(dialog.result(), int(QDialog::Accepted), kWait);
    QCOMPARE(driver.status()->text(), message(68));
}

void TestLoginLocal::fieldsTakeWhatTheyShould_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    // Example: 40 'n's typed into the name keep 32, and 70 'p's typed as the password keep 64.
    const QString longName(40, QLatin1Char('n'));
    const QString longPassword(70, QLatin1Char('p'));
    // The space and '!' are dropped from the name, while '.', '-' and '_' are kept.
    QTest::newRow("name: pattern") << QByteArray("lePowerUser") << "ad min!x.y-z_" << "adminx.y-z_";
    QTest::newRow("name: 32 at most") << QByteArray("lePowerUser") << longName << longName.left(32);
    QTest::newRow("password: any printable")
        << QByteArray("lePowerUserPw") << "p@ss word!#~" << "p@ss word!#~";
    QTest::newRow("password: 64 at most")
        << QByteArray("lePassword") << longPassword << longPassword.left(64);
    QTest::newRow("confirmation: any printable")
        << QByteArray("lePowerUserPwCfrm") << "%&/()=?" << "%&/()=?";
}

void TestLoginLocal::fieldsTakeWhatTheyShould()
{
    QFETCH(QByteArray, field);
    QFETCH(QString, typed);
    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    QLineEdit *edit = driver.field(field.constData());
    // No initLoginPage runs here, so the field is enabled by hand to test only what it accepts.
    edit->setEnabled(true);
    driver.type(field.constData(), typed);
    // QTEST compares against the current row's "kept" column.
    QTEST(edit->text(), "kept");
}

void TestLoginLocal::resetFileForAnotherCodeChangesNothing()
{
    ScriptedDialogs dialogs;
    // `false` makes the answer supply a reset file for another validation code.
    dialogs.answerDialogs(LoginDialogDriver::resetAnswer(dialogs, m_env->root(), kNewPassword, false));
    {
        login dialog(BackendLoginHandler::instance());
        LoginDialogDriver driver(dialog);
        dialog.initLoginPage();
        driver.click("btnForgotPassword");
        QCOMPARE(dialogs.dialogNames(), QStringList{QStringLiteral("resetpassword")});
        QCOMPARE(driver.status()->text(), QString());
    }
    QCOMPARE(dialogs.boxes().size(), 1);
    QCOMPARE(dialogs.boxes().first().text,
             QStringLiteral("This password reset file does not fit the validation code shown."));
    // The refused reset changed nothing: the old password still logs in.
    QVERIFY(logsIn(kPassword));
}

void TestLoginLocal::resetWithFittingFile()
{
    ScriptedDialogs dialogs;
    // `true` supplies a file that fits the code shown, so the reset goes through with no box.
    dialogs.answerDialogs(LoginDialogDriver::resetAnswer(dialogs, m_env->root(), kNewPassword, true));
    {
        login dialog(BackendLoginHandler::instance());
        LoginDialogDriver driver(dialog);
        dialog.initLoginPage();
        driver.click("btnForgotPassword");
        QCOMPARE(driver.status()->text(), QString());
    }
    QVERIFY(dialogs.boxes().isEmpty());
    QVERIFY(logsIn(kNewPassword));
    // From here on, the old password is refused.
    QVERIFY(!logsIn(kPassword));
}

void TestLoginLocal::exitButtonRejects()
{
    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    dialog.initLoginPage();
    // Shown first, so that isVisible can drop once Exit rejects the dialog.
    dialog.show();
    dialog.findChild<QPushButton *>("btnExit")->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
}

// The watch's answers as the controller's start and end would give them.
void TestLoginLocal::statusPageFollowsTheController()
{
    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    auto *text = dialog.findChild<QLabel *>("lbConnectionStatusMsg");
    QVERIFY(driver.button("btnConnectionStatus")->isEnabled());
    // Before any test has answered: where the service is looked for, and
    // how to set it up.
    QVERIFY2(text->text().contains(QStringLiteral("Looking for the DB Service at")), qPrintable(text->text()));
    QVERIFY(text->text().contains(QStringLiteral("Configure DB Service below")));
    // Emits the watch's signal directly, as it would fire when the controller starts; true
    // disables the button and names the open controller.
    QMetaObject::invokeMethod(ProcessChecker::instance(), "stateChanged", Q_ARG(bool, true));
    QVERIFY(!driver.button("btnConnectionStatus")->isEnabled());
    QVERIFY2(text->text().contains(QStringLiteral("The service controller is open")), qPrintable(text->text()));
    // false, as when the controller ends, brings back the button and the setup hint.
    QMetaObject::invokeMethod(ProcessChecker::instance(), "stateChanged", Q_ARG(bool, false));
    QVERIFY(driver.button("btnConnectionStatus")->isEnabled());
    QVERIFY(text->text().contains(QStringLiteral("Configure DB Service below")));
}

void TestLoginLocal::missingControllerIsNamed()
{
    // With the controller's file gone, pressing the button must report it instead of launching
    // anything.
    QFile::remove(serviceControllerPath());
    ScriptedDialogs dialogs;
    LaunchRecorder launches;
    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    driver.click("btnConnectionStatus");
    QVERIFY(launches.starts().isEmpty());
    QCOMPARE(dialogs.boxes().size(), 1);
    // Message 62, with the controller's name filled into its placeholder.
    QCOMPARE(dialogs.boxes().first().text, message(62).arg(QStringLiteral("PyloDBServiceController")));
    // The box is parented to the login dialog.
    QCOMPARE(dialogs.boxes().first().parent.data(), &dialog);
}

QTEST_MAIN(TestLoginLocal)
#include "tst_loginlocal.moc"
