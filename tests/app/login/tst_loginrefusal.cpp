#include "tests/app/login/LoginDialogDriver.h"
#include "tests/app/ServiceChildFixture.h"

#include "app/login/BackendLoginHandler.h"
#include "app/servicelink/ServiceCertificateTrust.h"
#include "app/watch/ProcessChecker.h"
#include "common/ConfigHandler.h"
#include "desktop/ProgramStart.h"
#include "http/ConnectionLog.h"
#include "service/ServiceLogRules.h"
#include "restclient/CurlReqManager.h"
#include "server/api/LoginThrottle.h"
#include "servicecontrol/CopiedSettingsDigest.h"
#include "servicecontrol/SettingsOwnerNotice.h"
#include "tests/support/ReadableWidgets.h"
#include "tests/support/TestCertificate.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTcpSocket>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

namespace {
constexpr int kWait = ServiceChildFixture::kWait;
// An account that is not the test's (unless the test runs as nobody).
constexpr uid_t kOtherAccount = 65534;
const QString kOwnPassword = QStringLiteral("Gggggggggggggggggggggg7");
constexpr char kConnectionCategory[] = "pylo.http.connection";
const QString kChiefPassword = QStringLiteral("Ch1efPass");

// Opens the dialog's page choice and waits for the status page to name the
// private user's refusal.
bool showsRefusal(login &dialog, const LoginDialogDriver &driver)
{
    auto *message = dialog.findChild<QLabel *>(QStringLiteral("lbConnectionStatusMsg"));
    dialog.initLoginPage();
    const bool named = QTest::qWaitFor(
        [&] { return message->text().contains(QStringLiteral("private user")); }, kWait);
    if (!named)
        qWarning().noquote() << message->text();
    return named && QTest::qWaitFor([&] { return driver.page() == QLatin1String("pgConnectionStatus"); }, kWait);
}

// The whole rich text within the label: nothing of it hidden under the
// button below.
bool fitsItsLabel(const QLabel *label)
{
    QTextDocument document;
    document.setDefaultFont(label->font());
    document.setHtml(label->text());
    document.setTextWidth(label->contentsRect().width());
    return document.size().height() <= label->contentsRect().height();
}
}

// The login dialog's status page for a service that refuses this program's
// private user: the real PyloDBService in the foreground on its public
// folder, the management program on a folder of its own whose private
// password differs. The page names the cause the settings' copies tell,
// with the step that mends it, and tests the private user again by itself:
// once the password it sends is the service's, it turns into the login.
class TestLoginRefusal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void statusPageNamesTheCause_data();
    void statusPageNamesTheCause();
    void statusPageTurnsIntoTheLoginOnceAccepted();
    void pageLeftOpenFailsNoFurtherLogin();
    void editedPasswordShowsNotCopiedAtLogin();
    void connectionTestsLeaveNoLineAnAdministratorMeets();
    void loginAfterApplyFailsNoLogin_data();
    void loginAfterApplyFailsNoLogin();
    void testAgainPressedInABurstHoldsNoLoginBack();
    void testAgainOffSaysWhyAndForHowLong();

private:
    // The system scope's ini and root's record, as a copy leaves them,
    // giving the installed service `port` (0: no ini, nothing installed).
    bool installOnPort(int port);
    int failedLogins() { return int(m_service.process().output().count("Login failed for user")); }
    QString ownIni() const { return m_ownPublic + QStringLiteral("/pylo_public.ini"); }
    QString ownerRecord() const
    {
        return ConfigHandler::systemRootPath() + QLatin1Char('/') + SettingsOwnerNotice::recordName();
    }
    bool setOwnPassword(const QString &password);
    bool setServicePassword(const QString &password);
    bool havePowerUser();
    bool trust(const QString &certificate);

    ServiceChildFixture m_service;
    QTemporaryDir m_files;
    QString m_ownPublic;
    QString m_servicePassword;
    QString m_serviceIni;
    QByteArray m_servicePublic;
    QString m_serviceCertificate;
    TestCertificate m_otherCertificate;
};

void TestLoginRefusal::initTestCase()
{
    QVERIFY(m_files.isValid());
    // Each line of the service names its category; connections that end
    // before their request are logged, in theirs.
    qputenv("QT_MESSAGE_PATTERN", "[%{category}] %{message}");
    // The program's palette and font: the page is read as it shows.
    ProgramStart::applyLook();
    // The throttle's step, which the page's ini copies: Test again waits out
    // 64 of them after a refusal.
    QVERIFY2(m_service.start(0, {{QString::fromLatin1(ServiceLogRules::kKey),
                                  QStringLiteral("%1.debug=true").arg(QLatin1String(kConnectionCategory))},
                                 {QStringLiteral("listener/loginThrottleDelay"), QStringLiteral("50")}}),
             m_service.process().output().constData());
    m_servicePassword = SystemSettings::privateUserPassword();
    m_serviceIni = ConfigHandler::path(false);
    m_servicePublic = qgetenv("PUBLIC");
    QVERIFY(!m_servicePassword.isEmpty());
    m_ownPublic = m_files.filePath(QStringLiteral("own"));
    QVERIFY(QDir().mkpath(m_ownPublic));
    QVERIFY(QFile::copy(ConfigHandler::path(false), ownIni()));
    qputenv("PUBLIC", QFile::encodeName(m_ownPublic));
    QCOMPARE(ConfigHandler::path(false), ownIni());
    QVERIFY(setOwnPassword(kOwnPassword));
    QVERIFY(QDir().mkpath(ConfigHandler::systemRootPath()));
    m_serviceCertificate = ServiceCertificateTrust::certificatePath();
    QVERIFY(m_otherCertificate.generate(m_files.path(), QStringLiteral("other")));
}

void TestLoginRefusal::cleanupTestCase()
{
    CurlReqManager::shutdown();
    QCOMPARE(m_service.process().stop(), 0);
}

bool TestLoginRefusal::installOnPort(int port)
{
    const QString ini = ConfigHandler::systemScopeIniPath();
    QFile::remove(ini);
    QFile::remove(ownerRecord());
    if (port == 0)
        return true;
    const std::unique_ptr<QSettings> settings = ConfigHandler::openIni(ini);
    settings->setValue(QStringLiteral("listener/port"), QString::number(port));
    QFile record(ownerRecord());
    return ConfigHandler::syncSettings(*settings) && record.open(QIODevice::WriteOnly)
           && record.write(SettingsOwnerNotice::recordText({::getuid(), port})) > 0;
}

// What each case starts from, whatever ran before it: nothing installed,
// the program's own password, the service's certificate trusted (as the
// program's start trusts it) and no failed login counted.
void TestLoginRefusal::init()
{
    QVERIFY(installOnPort(0));
    QFile::remove(ownerRecord());
    QFile::remove(ownIni() + QStringLiteral(".copied"));
    QVERIFY(setOwnPassword(kOwnPassword));
    QVERIFY(trust(m_serviceCertificate));
    BackendLoginHandler::instance()->connectionTester()->reset();
    // A login that succeeds clears this address's failed logins: each case
    // starts with none counted.
    ServiceClient system;
    QCOMPARE(system.login(QString::fromLatin1(LocalStorage::kPrivateUserName), m_servicePassword), 0);
}

// The management program trusts `certificate` as the service's from now on.
bool TestLoginRefusal::trust(const QString &certificate)
{
    const std::unique_ptr<QSettings> ini = ConfigHandler::openIni(ownIni());
    ini->setValue(QStringLiteral("listener/sslCertFile"), certificate);
    return ConfigHandler::syncSettings(*ini) && ServiceCertificateTrust::install();
}

// The power user "chief", made as the service's private user unless an
// earlier case made it.
bool TestLoginRefusal::havePowerUser()
{
    ServiceClient system;
    if (system.login(QString::fromLatin1(LocalStorage::kPrivateUserName), m_servicePassword) != 0)
        return false;
    const QList<int> created = system.write(
        {DataSetItem {DataSet::e_createUser, ServiceClient::user(QStringLiteral("chief"), kChiefPassword, 99)}},
        true);
    return created.size() == 1 && (created.first() >= 0 || created.first() == StorageStatus::Exists);
}

bool TestLoginRefusal::setServicePassword(const QString &password)
{
    const std::unique_ptr<QSettings> ini = ConfigHandler::openIni(m_serviceIni);
    ini->setValue(QStringLiteral("System/PrivateUserPassword"), password);
    return ConfigHandler::syncSettings(*ini);
}

bool TestLoginRefusal::setOwnPassword(const QString &password)
{
    const std::unique_ptr<QSettings> ini = ConfigHandler::openIni(ownIni());
    ini->setValue(QStringLiteral("System/PrivateUserPassword"), password);
    return ConfigHandler::syncSettings(*ini);
}

void TestLoginRefusal::statusPageNamesTheCause_data()
{
    QTest::addColumn<int>("installedPort");
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<bool>("otherCertificate");
    QTest::addColumn<bool>("changedSinceCopy");
    QTest::addColumn<QStringList>("fragments");
    const struct passwd *other = ::getpwuid(kOtherAccount);
    const QString otherName =
        other ? QString::fromLocal8Bit(other->pw_name) : QString::number(kOtherAccount);
    const int port = m_service.port();
    const QStringList ownService {"refused this program's private user: the two use different public "
                                  "folders",
                                  "System/PrivateUserPassword", "then restart both"};
    QTest::newRow("different public folders, a service of its own") << 0 << false << false << false
                                                                     << ownService;
    QTest::newRow("different public folders, the installed service")
        << port << false << false << false
        << QStringList {"refused this program's private user: the installed service has the "
                        "settings of another public folder of this account",
                        "For this folder's: Open the service controller with Configure DB Service "
                        "below: opening it copies it."};
    QTest::newRow("password not copied")
        << port << false << false << true
        << QStringList {"refused this program's private user: ",
                        "was changed after its last copy to the service",
                        "Open the service controller with Configure DB Service below: opening it "
                        "copies it."};
    // The records tell of the installed service only: not of a service of
    // the program's own, nor of one on another port.
    QTest::newRow("another account's settings, a service of its own")
        << 0 << true << false << true << ownService;
    QTest::newRow("another account's settings, a service on another port")
        << port + 1 << true << false << true << ownService;
    const QStringList otherAccounts {"This account cannot use the DB Service at ",
                                     SettingsOwnerNotice::runsWithText(otherName),
                                     "Open the service controller with Configure DB Service below "
                                     "and press Apply to have it run with this account's settings"};
    QTest::newRow("another account's settings") << port << true << false << true << otherAccounts;
    // As after another account's Apply: the service presents that account's
    // certificate, which this account's program does not trust.
    QTest::newRow("another account's settings and certificate")
        << port << true << true << false << otherAccounts;
}

void TestLoginRefusal::statusPageNamesTheCause()
{
    QFETCH(int, installedPort);
    QFETCH(bool, otherOwner);
    QFETCH(bool, otherCertificate);
    QFETCH(bool, changedSinceCopy);
    QFETCH(QStringList, fragments);
    if (otherOwner && ::getuid() == kOtherAccount)
        QSKIP("The test runs as the account that stands for another one");
    if (otherCertificate)
        QVERIFY(trust(m_otherCertificate.certFile()));
    QVERIFY(installOnPort(installedPort));
    const CopiedSettingsDigest digest(ownIni());
    QVERIFY(digest.record(changedSinceCopy ? QByteArray(64, '0') : digest.current()));
    if (otherOwner) {
        QFile record(ownerRecord());
        QVERIFY(record.open(QIODevice::WriteOnly));
        record.write(SettingsOwnerNotice::recordText({kOtherAccount, installedPort}));
    }

    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    auto *message = dialog.findChild<QLabel *>(QStringLiteral("lbConnectionStatusMsg"));
    dialog.initLoginPage();
    // A service controller that runs on the machine meanwhile is not this
    // test's: the page is looked at as without one.
    QMetaObject::invokeMethod(ProcessChecker::instance(), "stateChanged", Q_ARG(bool, false));
    QVERIFY2(QTest::qWaitFor([&] { return message->text().contains(fragments.first()); }, kWait),
             qPrintable(message->text()));
    QTRY_COMPARE(driver.page(), QStringLiteral("pgConnectionStatus"));
    for (const QString &fragment : fragments)
        QVERIFY2(message->text().contains(fragment.toHtmlEscaped()), qPrintable(message->text()));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(fitsItsLabel(message));
    const QStringList unreadable = ReadableWidgets::unreadable(&dialog);
    QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(QLatin1Char('\n'))));
}

// Refused, the page tests again by itself; the copy that gives it the
// service's password (here: the password written into its own ini) turns
// it into the login without a click.
void TestLoginRefusal::statusPageTurnsIntoTheLoginOnceAccepted()
{
    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    auto *message = dialog.findChild<QLabel *>(QStringLiteral("lbConnectionStatusMsg"));
    QVERIFY(showsRefusal(dialog, driver));

    QVERIFY(setOwnPassword(m_servicePassword));
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return driver.page() == QLatin1String("pgCreatePowerUser")
                            || driver.page() == QLatin1String("pgMain");
                 },
                 kWait),
             qPrintable(driver.page() + QLatin1Char(' ') + message->text()));
}

// A page left open logs the refused private user in once, not with every
// poll of the service: the service counts no further failed login, and a
// login from the machine with the right password is neither held back nor
// turned away. Test again tries once more.
void TestLoginRefusal::pageLeftOpenFailsNoFurtherLogin()
{
    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    auto *message = dialog.findChild<QLabel *>(QStringLiteral("lbConnectionStatusMsg"));
    QVERIFY(showsRefusal(dialog, driver));
    auto *testAgain = driver.button("btnTestAgain");
    QTRY_VERIFY(!testAgain->isHidden() && testAgain->isEnabled());
    const int failed = failedLogins();
    QVERIFY(failed >= 1);
    const auto throttlings = [this] { return m_service.process().output().count("Login throttling starts"); };
    const qsizetype throttled = throttlings();
    // Six periods of the connection test, which goes on meanwhile.
    QTest::qWait(6000);
    QCOMPARE(failedLogins(), failed);
    QCOMPARE(driver.page(), QStringLiteral("pgConnectionStatus"));
    QCOMPARE(throttlings(), throttled);

    // Asked, it tries once more (a failure the service logs unless the
    // private user's name is held back over all addresses meanwhile): the
    // button is off until that one login is answered, so a second press
    // cannot add another.
    driver.click("btnTestAgain");
    QVERIFY(!testAgain->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(testAgain->isEnabled(), kWait);
    QVERIFY(failedLogins() <= failed + 1);
    QCOMPARE(driver.page(), QStringLiteral("pgConnectionStatus"));
    QVERIFY(message->text().contains(QStringLiteral("private user")));

    ServiceClient other;
    QCOMPARE(other.login(QString::fromLatin1(LocalStorage::kPrivateUserName), m_servicePassword), 0);
    QCOMPARE(throttlings(), throttled);
}

// README's password change, with the login page shown and before the copy:
// the login logs the private user in with the ini's password first, and the
// page says the ini was not copied instead of opening an empty main window.
void TestLoginRefusal::editedPasswordShowsNotCopiedAtLogin()
{
    QVERIFY(havePowerUser());
    QVERIFY(installOnPort(m_service.port()));
    QVERIFY(setOwnPassword(m_servicePassword));
    const CopiedSettingsDigest digest(ownIni());
    QVERIFY(digest.record(digest.current()));

    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    auto *message = dialog.findChild<QLabel *>(QStringLiteral("lbConnectionStatusMsg"));
    dialog.initLoginPage();
    QTRY_COMPARE_WITH_TIMEOUT(driver.page(), QStringLiteral("pgMain"), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(driver.field("lePassword")->isEnabled(), kWait);

    QVERIFY(setOwnPassword(kOwnPassword));
    driver.type("lePassword", kChiefPassword);
    driver.click("btnLogin");
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return driver.page() == QLatin1String("pgConnectionStatus")
                            && message->text().contains(QStringLiteral("was changed after its last copy"));
                 },
                 kWait),
             qPrintable(driver.page() + QLatin1Char(' ') + message->text()));
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

// The status page tests the service every second, and other programs probe
// its port: connections that end before their request, which the service
// logs in a category of their own that is off unless turned on (here it
// is on, to see them written), never among the lines of its log.
void TestLoginRefusal::connectionTestsLeaveNoLineAnAdministratorMeets()
{
    QCOMPARE(QLatin1String(lcConnection().categoryName()), QLatin1String(kConnectionCategory));
    QVERIFY(!lcConnection().isDebugEnabled());
    const qsizetype start = m_service.process().output().size();
    const QByteArray marker = QByteArray("[") + kConnectionCategory + "] HttpListener: ";
    const auto newOutput = [&] { return m_service.process().output().mid(start); };
    constexpr int kProbes = 3;
    for (int probe = 0; probe < kProbes; ++probe) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_service.port());
        QVERIFY(socket.waitForConnected(kWait));
        socket.disconnectFromHost();
    }
    QVERIFY2(QTest::qWaitFor([&] { return newOutput().count(marker) >= kProbes; }, kWait),
             newOutput().constData());
    for (const QByteArray &line : newOutput().split('\n')) {
        if (line.startsWith(marker))
            continue;
        for (const char *unanswered : {"handshake", "disconnected when reading request", "before their request"})
            QVERIFY2(!line.contains(unanswered), line.constData());
    }
}

void TestLoginRefusal::loginAfterApplyFailsNoLogin_data()
{
    QTest::addColumn<bool>("testedBeforeRestart");
    QTest::newRow("restarted at once") << false;
    // The page tests the private user again once the copy changed what
    // decided the refusal, before the service is started again.
    QTest::newRow("tested between copy and restart") << true;
}

// The controller's Apply as the status page sees it: this account's ini
// copied into the service's, then the service started again. The page
// turns into the login by itself, and the login that follows succeeds
// without a failed login in the service's log.
void TestLoginRefusal::loginAfterApplyFailsNoLogin()
{
    QFETCH(bool, testedBeforeRestart);
    QVERIFY(havePowerUser());
    QVERIFY(installOnPort(m_service.port()));

    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    QVERIFY(showsRefusal(dialog, driver));
    const int failed = failedLogins();

    QVERIFY(setServicePassword(kOwnPassword));
    const auto restore = qScopeGuard([this] { QVERIFY(setServicePassword(m_servicePassword)); });
    QVERIFY(installOnPort(m_service.port()));
    const CopiedSettingsDigest digest(ownIni());
    QVERIFY(digest.record(digest.current()));
    if (testedBeforeRestart)
        QTRY_COMPARE_WITH_TIMEOUT(driver.page(), QStringLiteral("pgMain"), kWait);
    QCOMPARE(m_service.process().stop(), 0);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PUBLIC"), QString::fromLocal8Bit(m_servicePublic));
    m_service.process().setEnvironment(environment);
    QVERIFY(m_service.process().start(ServiceChildFixture::programPath(), {QStringLiteral("enable_debug")}));
    QVERIFY(m_service.process().waitForPort(m_service.port(), 30000));

    QTRY_COMPARE_WITH_TIMEOUT(driver.page(), QStringLiteral("pgMain"), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(driver.field("lePassword")->isEnabled(), kWait);
    driver.type("lePassword", kChiefPassword);
    driver.click("btnLogin");
    QTRY_COMPARE_WITH_TIMEOUT(dialog.result(), int(QDialog::Accepted), kWait);
    QCOMPARE(failedLogins(), failed);
}

// Test again pressed as fast as anyone presses it logs the refused private
// user in once, then stays off for the service's longest throttle wait:
// the service throttles nothing, and a login from the machine with the
// right password right after the presses goes through.
void TestLoginRefusal::testAgainPressedInABurstHoldsNoLoginBack()
{
    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    auto *message = dialog.findChild<QLabel *>(QStringLiteral("lbConnectionStatusMsg"));
    QVERIFY(showsRefusal(dialog, driver));
    auto *testAgain = driver.button("btnTestAgain");
    QTRY_VERIFY_WITH_TIMEOUT(!testAgain->isHidden() && testAgain->isEnabled(), kWait);
    const int failed = failedLogins();
    const auto throttlings = [this] { return m_service.process().output().count("Login throttling starts"); };
    const qsizetype throttled = throttlings();

    // Twenty presses in a second, each answered meanwhile.
    for (int press = 0; press < 20; ++press) {
        driver.click("btnTestAgain");
        QTest::qWait(50);
    }
    QTRY_COMPARE_WITH_TIMEOUT(failedLogins(), failed + 1, kWait);
    QVERIFY(!testAgain->isEnabled());
    QVERIFY(message->text().contains(QStringLiteral("private user")));

    ServiceClient other;
    QCOMPARE(other.login(QString::fromLatin1(LocalStorage::kPrivateUserName), m_servicePassword), 0);
    QCOMPARE(failedLogins(), failed + 1);
    QCOMPARE(throttlings(), throttled);
    QTRY_VERIFY_WITH_TIMEOUT(testAgain->isEnabled(), kWait);
}

// While Test again is off after a refusal, the page says why and counts
// the seconds down from the throttle's longest wait; the text is gone
// whenever the button is on. Shown, it fits the page beside the cause.
void TestLoginRefusal::testAgainOffSaysWhyAndForHowLong()
{
    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    auto *message = dialog.findChild<QLabel *>(QStringLiteral("lbConnectionStatusMsg"));
    auto *wait = dialog.findChild<QLabel *>(QStringLiteral("lbTestAgainWait"));
    QVERIFY(wait);
    QVERIFY(showsRefusal(dialog, driver));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto *testAgain = driver.button("btnTestAgain");
    QTRY_VERIFY_WITH_TIMEOUT(!testAgain->isHidden() && testAgain->isEnabled(), kWait);
    QVERIFY(wait->isHidden());

    const std::unique_ptr<QSettings> listener = ConfigHandler::instance()->openSettings(ConfigHandlerKey::Listener);
    const qint64 longest = LoginThrottle::longestWait(LoginThrottle::configuredStep(*listener)).count();
    const QRegularExpression said(QStringLiteral("^Test again is off for (\\d+) s: each refused login makes "
                                                 "the service hold back logins from this machine\\.$"));
    driver.click("btnTestAgain");
    QVERIFY2(QTest::qWaitFor([&] { return !wait->isHidden(); }, kWait), qPrintable(message->text()));
    QVERIFY(fitsItsLabel(message));
    QTRY_VERIFY(wait->height() >= wait->heightForWidth(wait->width()));
    const QStringList unreadable = ReadableWidgets::unreadable(&dialog);
    QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(QLatin1Char('\n'))));

    // Each look at the page until the button is back: the text stands
    // exactly while the button is off, its seconds never rise and stay
    // within the longest wait.
    QList<int> shown;
    bool consistent = true;
    const bool back = QTest::qWaitFor(
        [&] {
            if (testAgain->isEnabled()) {
                consistent = consistent && wait->isHidden();
                return true;
            }
            const QRegularExpressionMatch match = said.match(wait->text());
            const int seconds = match.captured(1).toInt();
            consistent = consistent && !wait->isHidden() && match.hasMatch() && seconds >= 1
                         && seconds * 1000 < longest + 1000 && (shown.isEmpty() || seconds <= shown.last());
            if (shown.isEmpty() || seconds != shown.last())
                shown.append(seconds);
            return false;
        },
        kWait);
    QVERIFY(back);
    QVERIFY2(consistent, qPrintable(wait->text()));
    QVERIFY2(shown.size() >= 2, qPrintable(QString::number(shown.size())));
    QVERIFY(wait->isHidden());
}

QTEST_MAIN(TestLoginRefusal)
#include "tst_loginrefusal.moc"
