#include "tests/app/login/LoginDialogDriver.h"

#include "app/login/BackendLoginHandler.h"
#include "app/servicelink/ServiceCertificateTrust.h"
#include "app/servicelink/ServiceHandler.h"
#include "app/watch/ControllerStart.h"
#include "app/watch/ProcessChecker.h"
#include "common/ConfigHandler.h"
#include "desktop/ProgramStart.h"
#include "restclient/CurlReqManager.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NamedSleeper.h"
#include "tests/support/ReadableWidgets.h"
#include "tests/support/ScriptedHttpsServer.h"
#include "tests/support/TempEnvironment.h"
#include "tests/support/TestCertificate.h"

#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

#include <memory>

#include <unistd.h>

namespace {
// The connection test gives up on a silent service after 10 s.
constexpr int kWait = 20000;

// The whole rich text, pictures included, within the label: nothing of it
// hidden under the button below.
bool fitsItsLabel(const QLabel *label)
{
    QTextDocument document;
    document.setDefaultFont(label->font());
    document.setHtml(label->text());
    document.setTextWidth(label->contentsRect().width());
    return document.size().height() <= label->contentsRect().height();
}
}

// The login dialog's status page in service mode, for each service it
// cannot use: it names the cause it knows and what to do, readably, with
// and without the service controller open. The "service" is a scripted
// HTTPS server on the port the ini names, or nothing at all.
class TestLoginStatusPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void statusPageNamesTheCause_data();
    void statusPageNamesTheCause();
    void onlyThisUsersControllerCounts_data();
    void onlyThisUsersControllerCounts();

private:
    std::unique_ptr<TempEnvironment> m_env;
    QTemporaryDir m_programFolder;
    TestCertificate m_trusted;
    TestCertificate m_other;
    quint16 m_port = 0;
    std::unique_ptr<ScriptedHttpsServer> m_server;
};

void TestLoginStatusPage::initTestCase()
{
    // The program's palette and font.
    ProgramStart::applyLook();
    m_env = std::make_unique<TempEnvironment>();
    QVERIFY(m_env->isValid());
    QVERIFY(m_trusted.generate(m_env->root(), QStringLiteral("trusted")));
    QVERIFY(m_other.generate(m_env->root(), QStringLiteral("other")));
    ConfigHandler::setProgramFolder(m_programFolder.path());
    ConfigHandler::setLocalScope(false);
    m_port = ChildProcess::freePort();
    {
        const std::unique_ptr<QSettings> ini = ConfigHandler::openIni(ConfigHandler::path(false));
        ini->setValue(QStringLiteral("listener/sslCertFile"), m_trusted.certFile());
        ini->setValue(QStringLiteral("Daemon/DaemonExecutionEnable"), QStringLiteral("True"));
        ini->setValue(QStringLiteral("Daemon/DaemonHost"), QStringLiteral("127.0.0.1"));
        ini->setValue(QStringLiteral("Daemon/DaemonPort"), QString::number(m_port));
        QVERIFY(ConfigHandler::syncSettings(*ini));
    }
    QVERIFY(ServiceHandler::isRemoteMode());
    QVERIFY(ServiceCertificateTrust::install());
}

void TestLoginStatusPage::cleanupTestCase()
{
    CurlReqManager::shutdown();
}

void TestLoginStatusPage::init()
{
    BackendLoginHandler::instance()->connectionTester()->reset();
}

void TestLoginStatusPage::cleanup()
{
    m_server.reset();
}

void TestLoginStatusPage::statusPageNamesTheCause_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<QStringList>("fragments");
    const QString at = QStringLiteral("127.0.0.1:%1").arg(m_port);
    QTest::newRow("nothing listens") << "none"
                                     << QStringList{"The DB Service is not running at " + at,
                                                    "Configure DB Service"};
    QTest::newRow("certificate not trusted")
        << "other certificate"
        << QStringList{"The DB Service at " + at + " answers, but its certificate is not the one",
                       "Trusted: "};
    QTest::newRow("private user refused")
        << "refuses logins"
        << QStringList{"The DB Service at " + at + " refused this program's private user",
                       "System/PrivateUserPassword"};
    QTest::newRow("no answer in time") << "silent"
                                       << QStringList{"The DB Service at " + at + " does not answer",
                                                      "DaemonHost and DaemonPort"};
}

void TestLoginStatusPage::statusPageNamesTheCause()
{
    QFETCH(QString, service);
    QFETCH(QStringList, fragments);
    if (service != QLatin1String("none")) {
        m_server = std::make_unique<ScriptedHttpsServer>();
        const TestCertificate &certificate = service == QLatin1String("other certificate") ? m_other : m_trusted;
        QVERIFY(m_server->start(certificate.certFile(), certificate.keyFile(), m_port));
        const bool silent = service == QLatin1String("silent");
        // A service that is up (its Manage answers) but refuses every login.
        m_server->setResponder([silent](const ScriptedHttpsServer::Request &request) {
            ScriptedHttpsServer::Script script;
            if (silent)
                script.behaviour = ScriptedHttpsServer::Behaviour::Stall;
            else if (!request.target.endsWith("/DataStorage/Manage"))
                script.status = 401;
            return script;
        });
    }

    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    auto *message = dialog.findChild<QLabel *>(QStringLiteral("lbConnectionStatusMsg"));
    dialog.initLoginPage();
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Another test may run a service controller meanwhile: the page is
    // looked at as without one first.
    QMetaObject::invokeMethod(ProcessChecker::instance(), "stateChanged", Q_ARG(bool, false));
    QVERIFY2(QTest::qWaitFor([&] { return message->text().contains(fragments.first()); }, kWait),
             qPrintable(message->text()));
    QTRY_COMPARE(driver.page(), QStringLiteral("pgConnectionStatus"));
    for (const QString &fragment : fragments)
        QVERIFY2(message->text().contains(fragment.toHtmlEscaped()), qPrintable(message->text()));
    // The paths it names, as the page shows them (they may break at "/").
    QString shown = message->text();
    shown.remove(QStringLiteral("&#8203;"));
    if (service == QLatin1String("other certificate"))
        QVERIFY2(shown.contains(m_trusted.certFile()), qPrintable(shown));
    if (service == QLatin1String("refuses logins"))
        QVERIFY2(shown.contains(ConfigHandler::path(false)), qPrintable(shown));
    QStringList unreadable = ReadableWidgets::unreadable(&dialog);
    QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(QLatin1Char('\n'))));

    QVERIFY(fitsItsLabel(message));

    // With the controller open the page says so, as readably; a service that
    // is not running is started there with the button shown in the text.
    QMetaObject::invokeMethod(ProcessChecker::instance(), "stateChanged", Q_ARG(bool, true));
    QVERIFY(message->text().contains(fragments.first()));
    QCOMPARE(message->text().contains(QStringLiteral(":/resources/images/start_normal.png")),
             service == QLatin1String("none"));
    QVERIFY(fitsItsLabel(message));
    unreadable = ReadableWidgets::unreadable(&dialog);
    QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(QLatin1Char('\n'))));
    QMetaObject::invokeMethod(ProcessChecker::instance(), "stateChanged", Q_ARG(bool, false));
}

// The watch looks for this user's controller: another account's program
// of that name (another administrator's controller, or anything so named)
// leaves the page's text and its button as they are.
void TestLoginStatusPage::onlyThisUsersControllerCounts_data()
{
    QTest::addColumn<bool>("stranger");
    QTest::newRow("this user's controller") << false;
    QTest::newRow("another account's") << true;
}

void TestLoginStatusPage::onlyThisUsersControllerCounts()
{
    QFETCH(bool, stranger);
    if (stranger && ::geteuid() != 0)
        QSKIP("Only root can run the stand-in as another account.");
    NamedSleeper controller(QFileInfo(serviceControllerPath()).fileName());
    QVERIFY(controller.isValid());
    ProcessChecker *checker = ProcessChecker::instance();
    login dialog(BackendLoginHandler::instance());
    auto *message = dialog.findChild<QLabel *>(QStringLiteral("lbConnectionStatusMsg"));
    auto *configure = dialog.findChild<QPushButton *>(QStringLiteral("btnConnectionStatus"));
    dialog.initLoginPage();
    QVERIFY2(
        QTest::qWaitFor(
            [&] { return message->text().contains(QStringLiteral("is not running at")); }, kWait),
        qPrintable(message->text()));
    QVERIFY(!checker->isRunning());
    QVERIFY(configure->isEnabled());
    const QString alone = message->text();

    QVERIFY(stranger ? controller.startAs(NamedSleeper::kNobody) : controller.start());
    QCOMPARE(checker->checkNow(), 0);
    QCOMPARE(checker->isRunning(), !stranger);
    QCOMPARE(configure->isEnabled(), stranger);
    if (stranger)
        QCOMPARE(message->text(), alone);
    else
        QVERIFY2(message->text().contains(QStringLiteral("in the service controller")),
                 qPrintable(message->text()));

    controller.stop();
    QCOMPARE(checker->checkNow(), 0);
    QVERIFY(configure->isEnabled());
    QCOMPARE(message->text(), alone);
}

QTEST_MAIN(TestLoginStatusPage)
#include "tst_loginstatuspage.moc"
