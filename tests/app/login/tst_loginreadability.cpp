#include "tests/app/login/LocalLoginSetup.h"
#include "tests/app/login/LoginDialogDriver.h"

#include "app/login/BackendLoginHandler.h"
#include "common/Messages.h"
#include "desktop/ProgramStart.h"
#include "tests/support/ReadableWidgets.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TempEnvironment.h"

#include <QtTest>

#include <memory>

namespace {
const QString kPowerUser = QStringLiteral("admin");
const QString kPassword = QStringLiteral("Adm1nPass");
constexpr int kWait = 10000;
}

// The login dialog in local mode, as the program shows it (its palette and
// font), on each page and with each kind of status line: every text stands
// readably on the dark picture. The database is one per process, so the
// cases build on each other: the creation page first, then the login page.
class TestLoginReadability : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void creationPage();
    void loginPage();

private:
    static void expectReadable(login &dialog)
    {
        const QStringList unreadable = ReadableWidgets::unreadable(&dialog);
        QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(QLatin1Char('\n'))));
    }

    std::unique_ptr<TempEnvironment> m_env;
};

void TestLoginReadability::initTestCase()
{
    ProgramStart::applyLook();
    setUpLocalLogin(m_env);
}

void TestLoginReadability::creationPage()
{
    ScriptedDialogs dialogs;
    dialogs.answerBoxes({QMessageBox::Ok});
    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    dialog.initLoginPage();
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(driver.page(), QStringLiteral("pgCreatePowerUser"));
    expectReadable(dialog);

    // A refusal in the status line.
    driver.create(QString(), kPassword, kPassword);
    QCOMPARE(driver.status()->text(), Messages::instance()->text(95));
    QVERIFY(driver.statusIsRed());
    expectReadable(dialog);

    // The creation, which logs the new power user in.
    driver.create(kPowerUser, kPassword, kPassword);
    QVERIFY(QTest::qWaitFor([&] { return dialog.result() == QDialog::Accepted; }, kWait));
}

void TestLoginReadability::loginPage()
{
    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    dialog.initLoginPage();
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(driver.page(), QStringLiteral("pgMain"));
    expectReadable(dialog);

    driver.type("lePassword", QStringLiteral("Wr0ngPass"));
    driver.click("btnLogin");
    QVERIFY(QTest::qWaitFor([&] { return driver.statusIsRed(); }, kWait));
    QCOMPARE(driver.status()->text(), Messages::instance()->text(69) + QStringLiteral(": wrong password"));
    expectReadable(dialog);

    // The progress of a login, in the information colour.
    dialog.slot_timeout();
    QVERIFY(driver.statusIsBlue());
    expectReadable(dialog);
}

QTEST_MAIN(TestLoginReadability)
#include "tst_loginreadability.moc"
