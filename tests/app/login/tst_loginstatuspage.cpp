#include "tests/app/login/LoginDialogDriver.h"

#include "app/login/BackendLoginHandler.h"
#include "app/servicelink/ServiceCertificateTrust.h"
#include "app/servicelink/ServiceHandler.h"
#include "app/watch/ControllerStart.h"
#include "app/watch/ProcessChecker.h"
#include "app/login/ServiceStartQuery.h"
#include "common/ConfigHandler.h"
#include "desktop/ProgramStart.h"
#include "restclient/CurlReqManager.h"
#include "servicecontrol/CopiedSettingsDigest.h"
#include "servicecontrol/ServiceStartNotice.h"
#include "servicecontrol/SettingsOwnerNotice.h"
#include "tests/app/watch/MachineControllers.h"
#include "tests/app/watch/OwnProcessView.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NamedSleeper.h"
#include "tests/support/ReadableWidgets.h"
#include "tests/support/ScriptedHttpsServer.h"
#include "tests/support/TempEnvironment.h"
#include "tests/support/TestCertificate.h"

#include <QDir>
#include <QFileInfo>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>

#include <atomic>
#include <memory>

#include <unistd.h>

namespace {
// The connection test gives up on a silent service after 10 s.
constexpr int kWait = 20000;
// The service's login throttle step as the ini gives it.
constexpr int kThrottleStepMs = 20;

// The page's text as the label lays it out: wrapped between words only,
// with no margin of the document's own.
std::unique_ptr<QTextDocument> laidOutAsTheLabel(const QLabel *label)
{
    auto document = std::make_unique<QTextDocument>();
    document->setDefaultFont(label->font());
    document->setDocumentMargin(0);
    QTextOption option = document->defaultTextOption();
    option.setWrapMode(QTextOption::WordWrap);
    document->setDefaultTextOption(option);
    document->setHtml(label->text());
    document->setTextWidth(label->contentsRect().width());
    return document;
}

// The whole rich text, pictures included, within the label: no line runs
// past its sides, nothing hidden under the button below, and the label
// (with the dialog) no taller than the text needs.
bool fitsItsLabel(const QLabel *label)
{
    const std::unique_ptr<QTextDocument> document = laidOutAsTheLabel(label);
    const QRect room = label->contentsRect();
    return document->idealWidth() <= room.width() && document->size().height() <= room.height()
           && label->heightForWidth(label->width()) <= label->height();
}

// What the page shows, as plain text: break opportunities left out.
QString shownText(const QLabel *label)
{
    return laidOutAsTheLabel(label)->toPlainText().remove(QChar(0x200B));
}

// Stands in for pylo-servicectl: logs its arguments and answers -q as for a
// stopped service, with the notice of a start under way (for `seconds`)
// while `underWay` exists.
bool writeQueryStandIn(const QString &path, const QString &log, const QString &underWay, qint64 seconds)
{
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    script.write("#!/bin/sh\necho \"$*\" >> '" + QFile::encodeName(log) + "'\necho Stopped\nif [ -e '"
                 + QFile::encodeName(underWay) + "' ]; then echo '" + ServiceStartNotice::text(seconds).toLatin1()
                 + "'; fi\nexit 1\n");
    script.close();
    return script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Names `port` as the installed service's in root's record of the
// settings' owner, as root's copy of this account's settings leaves it,
// until the guard ends: the page asks about a start only for that service.
auto installedAt(int port)
{
    const QString record = ConfigHandler::systemRootPath() + QLatin1Char('/') + SettingsOwnerNotice::recordName();
    QDir().mkpath(ConfigHandler::systemRootPath());
    QFile file(record);
    if (file.open(QIODevice::WriteOnly))
        file.write(SettingsOwnerNotice::recordText({::getuid(), port}));
    return qScopeGuard([record] { QFile::remove(record); });
}

// The start query runs the stand-in `name` in `folder` while this lives,
// with a start under way for `seconds` from the start.
class QueryStandIn
{
public:
    QueryStandIn(const QString &folder, const QString &name, qint64 seconds)
        : m_path(folder + QLatin1Char('/') + name), m_log(m_path + QStringLiteral(".log")),
          m_underWay(m_path + QStringLiteral(".under-way"))
    {
        m_valid = writeQueryStandIn(m_path, m_log, m_underWay, seconds)
                  && QFile(m_underWay).open(QIODevice::WriteOnly);
        ServiceStartQuery::setControlProgram(m_path);
    }
    ~QueryStandIn() { ServiceStartQuery::setControlProgram(QString()); }
    QueryStandIn(const QueryStandIn &) = delete;
    QueryStandIn &operator=(const QueryStandIn &) = delete;

    bool isValid() const { return m_valid; }
    // The arguments of each query, a line each.
    QString log() const { return m_log; }
    // While this file exists, the start is under way.
    QString underWay() const { return m_underWay; }

private:
    QString m_path;
    QString m_log;
    QString m_underWay;
    bool m_valid = false;
};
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
    void startUnderWayIsNamed();
    void onlyThisUsersControllerCounts_data();
    void onlyThisUsersControllerCounts();
    void startThatOutlastsItsStarterNamesTheStop();
    void heldBackLoginsAreNamed();
    void openControllerOfAnotherFolderIsNamed_data();
    void openControllerOfAnotherFolderIsNamed();

private:
    // Points PUBLIC at the folder, with the service's settings in its ini.
    bool usePublicFolder(const QString &folder);

    std::unique_ptr<TempEnvironment> m_env;
    // A public folder whose path is 150 characters long, of several parts
    // as a home folder's path is.
    QString m_longPublic;
    // One whose last part alone is 150 characters long.
    QString m_longNamedPublic;
    QTemporaryDir m_programFolder;
    TestCertificate m_trusted;
    TestCertificate m_other;
    quint16 m_port = 0;
    std::unique_ptr<ScriptedHttpsServer> m_server;
    // Outside the watch's view: what the page shows is only what the test
    // starts.
    MachineControllers m_machineControllers;
};

void TestLoginStatusPage::initTestCase()
{
    QVERIFY(m_machineControllers.start());
    // The program's palette and font.
    ProgramStart::applyLook();
    m_env = std::make_unique<TempEnvironment>();
    QVERIFY(m_env->isValid());
    QVERIFY(m_trusted.generate(m_env->root(), QStringLiteral("trusted")));
    QVERIFY(m_other.generate(m_env->root(), QStringLiteral("other")));
    ConfigHandler::setProgramFolder(m_programFolder.path());
    ConfigHandler::setLocalScope(false);
    m_port = ChildProcess::freePort();
    m_longPublic = m_env->root();
    while (m_longPublic.size() < 150)
        m_longPublic += QStringLiteral("/folder-of-a-long-name");
    m_longPublic.truncate(150);
    QVERIFY(!m_longPublic.endsWith(QLatin1Char('/')));
    QVERIFY(QDir().mkpath(m_longPublic));
    QVERIFY(usePublicFolder(m_longPublic));
    m_longNamedPublic = m_env->root() + QLatin1Char('/') + QString(150, QLatin1Char('n'));
    m_longNamedPublic.replace(m_env->root().size() + 10, 20, QStringLiteral("-of-a-long-name-end-"));
    QVERIFY(QDir().mkpath(m_longNamedPublic));
    QVERIFY(usePublicFolder(m_longNamedPublic));
    QVERIFY(usePublicFolder(m_env->publicDir()));
    QVERIFY(ServiceHandler::isRemoteMode());
    QVERIFY(ServiceCertificateTrust::install());
}

// The trusted certificate is the folder's own, as the service's is.
bool TestLoginStatusPage::usePublicFolder(const QString &folder)
{
    m_env->setVariable("PUBLIC", folder.toLocal8Bit());
    const QString certificate = folder + QStringLiteral("/ssl/my.cert");
    if (!QDir().mkpath(folder + QStringLiteral("/ssl"))
        || !QFile::copy(m_trusted.certFile(), certificate))
        return false;
    const std::unique_ptr<QSettings> ini = ConfigHandler::openIni(ConfigHandler::path(false));
    ini->setValue(QStringLiteral("listener/sslCertFile"), certificate);
    ini->setValue(QStringLiteral("Daemon/DaemonExecutionEnable"), QStringLiteral("True"));
    ini->setValue(QStringLiteral("Daemon/DaemonHost"), QStringLiteral("127.0.0.1"));
    ini->setValue(QStringLiteral("Daemon/DaemonPort"), QString::number(m_port));
    // Test again waits out 64 of the throttle's steps after a refusal.
    ini->setValue(QStringLiteral("listener/loginThrottleDelay"), QString::number(kThrottleStepMs));
    return ConfigHandler::syncSettings(*ini);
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
    m_env->setVariable("PUBLIC", m_env->publicDir().toLocal8Bit());
}

void TestLoginStatusPage::statusPageNamesTheCause_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<QStringList>("fragments");
    QTest::addColumn<QString>("publicFolder");
    const QString at = QStringLiteral("127.0.0.1:%1").arg(m_port);
    // Every cause fits its label however long the paths it names are.
    for (const QString &folder : {m_env->publicDir(), m_longPublic, m_longNamedPublic}) {
        const char *suffix = folder == m_longPublic        ? ", 150-character public folder"
                             : folder == m_longNamedPublic ? ", public folder of a 150-character name"
                                                           : "";
        QTest::addRow("nothing listens%s", suffix)
            << "none"
            << QStringList {"The DB Service is not running at " + at, "Configure DB Service"}
            << folder;
        QTest::addRow("certificate not trusted%s", suffix)
            << "other certificate"
            << QStringList {"The DB Service at " + at
                                + " answers, but its certificate is not the one",
                            "Trusted: "}
            << folder;
        QTest::addRow("private user refused%s", suffix)
            << "refuses logins"
            << QStringList {"The DB Service at " + at + " refused this program's private user",
                            "System/PrivateUserPassword"}
            << folder;
        QTest::addRow("no answer in time%s", suffix)
            << "silent"
            << QStringList {"The DB Service at " + at + " does not answer",
                            "DaemonHost and DaemonPort"}
            << folder;
        QTest::addRow("nothing listens, the installed service on another port%s", suffix)
            << "installed elsewhere"
            << QStringList {QStringLiteral("Nothing answers at %1: the installed service listens on %2; this "
                                           "program looks on %3: set DaemonPort.")
                                .arg(at)
                                .arg(m_port + 1)
                                .arg(m_port),
                            QStringLiteral("once it is %1, start this program again").arg(m_port + 1)}
            << folder;
    }
}

void TestLoginStatusPage::statusPageNamesTheCause()
{
    QFETCH(QString, service);
    QFETCH(QStringList, fragments);
    QFETCH(QString, publicFolder);
    m_env->setVariable("PUBLIC", publicFolder.toLocal8Bit());
    const bool nothingListens = service == QLatin1String("none") || service == QLatin1String("installed elsewhere");
    // Root's record gives the installed service another port than the
    // page's, or none.
    const auto installed = installedAt(service == QLatin1String("installed elsewhere") ? m_port + 1 : 0);
    if (!nothingListens) {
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
    QVERIFY2(QTest::qWaitFor([&] { return message->text().contains(fragments.first()); }, kWait),
             qPrintable(message->text()));
    QTRY_COMPARE(driver.page(), QStringLiteral("pgConnectionStatus"));
    for (const QString &fragment : fragments)
        QVERIFY2(message->text().contains(fragment.toHtmlEscaped()), qPrintable(message->text()));
    // The paths it names, whole, as the page shows them and as a copy of
    // its text gives them.
    QString path;
    if (service == QLatin1String("other certificate"))
        path = publicFolder + QStringLiteral("/ssl/my.cert");
    if (service == QLatin1String("refuses logins") || service == QLatin1String("installed elsewhere"))
        path = ConfigHandler::path(false);
    const QString shown = shownText(message);
    QVERIFY2(shown.contains(path), qPrintable(shown));
    message->setSelection(0, laidOutAsTheLabel(message)->characterCount() - 1);
    QTest::keySequence(message, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), shown);
    QStringList unreadable = ReadableWidgets::unreadable(&dialog);
    QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(QLatin1Char('\n'))));

    QVERIFY(fitsItsLabel(message));

    // With the controller open the page says so, as readably; a service that
    // is not running is started there with the button shown in the text.
    QMetaObject::invokeMethod(ProcessChecker::instance(), "stateChanged", Q_ARG(bool, true));
    QVERIFY(message->text().contains(fragments.first()));
    QCOMPARE(message->text().contains(QStringLiteral(":/resources/images/start_normal.png")),
             service == QLatin1String("none"));
    // Another port's service is neither started nor given settings here.
    if (service == QLatin1String("installed elsewhere"))
        QVERIFY2(!message->text().contains(QStringLiteral("Apply")) && !message->text().contains(QStringLiteral("Click")),
                 qPrintable(message->text()));
    QVERIFY(fitsItsLabel(message));
    unreadable = ReadableWidgets::unreadable(&dialog);
    QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(QLatin1Char('\n'))));
    QMetaObject::invokeMethod(ProcessChecker::instance(), "stateChanged", Q_ARG(bool, false));
}

// While nothing listens on the service's port, the control program beside
// the program is asked whether a start is under way: while one is, the page
// says the service is starting and invites no start; when the start ends
// with nothing listening it is "not running" again, and once the service
// answers the page turns into the login.
void TestLoginStatusPage::startUnderWayIsNamed()
{
    const QueryStandIn standIn(m_env->root(), QStringLiteral("pylo-servicectl"), 42);
    QVERIFY(standIn.isValid());
    const QString log = standIn.log();
    const QString underWay = standIn.underWay();
    const auto installed = installedAt(m_port);

    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    auto *message = dialog.findChild<QLabel *>(QStringLiteral("lbConnectionStatusMsg"));
    dialog.initLoginPage();
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const auto starting = [&] { return message->text().contains(QStringLiteral("is starting")); };
    for (bool controller : {false, true}) {
        QMetaObject::invokeMethod(ProcessChecker::instance(), "stateChanged", Q_ARG(bool, controller));
        QVERIFY2(QTest::qWaitFor(starting, kWait), qPrintable(message->text()));
        QCOMPARE(driver.page(), QStringLiteral("pgConnectionStatus"));
        QVERIFY2(!message->text().contains(QStringLiteral("Click"))
                     && !message->text().contains(QStringLiteral(":/resources/images/start_normal.png")),
                 qPrintable(message->text()));
        QVERIFY(fitsItsLabel(message));
    }
    QMetaObject::invokeMethod(ProcessChecker::instance(), "stateChanged", Q_ARG(bool, false));
    QFile queries(log);
    QVERIFY(queries.open(QIODevice::ReadOnly));
    QVERIFY(queries.readAll().split('\n').contains("Pylo Kestrum DB Service -q"));

    // The start ended, and nothing listens.
    QVERIFY(QFile::remove(underWay));
    QVERIFY2(QTest::qWaitFor([&] { return message->text().contains(QStringLiteral("is not running at")); },
                             kWait),
             qPrintable(message->text()));

    // Another start, and this time the service answers.
    QVERIFY(QFile(underWay).open(QIODevice::WriteOnly));
    QVERIFY2(QTest::qWaitFor(starting, kWait), qPrintable(message->text()));
    m_server = std::make_unique<ScriptedHttpsServer>();
    QVERIFY(m_server->start(m_trusted.certFile(), m_trusted.keyFile(), m_port));
    // Only the connection test is answered: the login page stays while the
    // rest waits.
    m_server->setResponder([](const ScriptedHttpsServer::Request &request) {
        ScriptedHttpsServer::Script script;
        if (!request.target.endsWith("/DataStorage/Manage"))
            script.behaviour = ScriptedHttpsServer::Behaviour::Stall;
        return script;
    });
    QTRY_COMPARE_WITH_TIMEOUT(driver.page(), QStringLiteral("pgMain"), kWait);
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
    const qint64 pid = controller.processId();
    QVERIFY(OwnProcessView::instance().show(pid));
    QCOMPARE(checker->checkNow(), 0);
    QCOMPARE(checker->isRunning(), !stranger);
    QCOMPARE(configure->isEnabled(), stranger);
    if (stranger)
        QCOMPARE(message->text(), alone);
    else
        QVERIFY2(message->text().contains(QStringLiteral("in the service controller")),
                 qPrintable(message->text()));

    controller.stop();
    OwnProcessView::instance().hide(pid);
    QCOMPARE(checker->checkNow(), 0);
    QVERIFY(configure->isEnabled());
    QCOMPARE(message->text(), alone);
}

// A start under way for longer than its starter waits for it may never
// end: the page says it has not finished and how to stop it (■ in the
// service controller, opened first when it is not open, or the control
// program's -t as root), and invites no start.
void TestLoginStatusPage::startThatOutlastsItsStarterNamesTheStop()
{
    const QueryStandIn standIn(m_env->root(), QStringLiteral("pylo-servicectl-outlasting"),
                               ServiceStartNotice::starterBoundSeconds + 1);
    QVERIFY(standIn.isValid());
    const auto installed = installedAt(m_port);
    const auto restore = qScopeGuard([] {
        QMetaObject::invokeMethod(ProcessChecker::instance(), "stateChanged", Q_ARG(bool, false));
    });

    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    auto *message = dialog.findChild<QLabel *>(QStringLiteral("lbConnectionStatusMsg"));
    dialog.initLoginPage();
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const auto notFinished = [&] { return message->text().contains(QStringLiteral("has not finished its start")); };
    for (bool controller : {false, true}) {
        QMetaObject::invokeMethod(ProcessChecker::instance(), "stateChanged", Q_ARG(bool, controller));
        const QString where = controller ? QStringLiteral("in the service controller")
                                         : QStringLiteral("Configure DB Service");
        QVERIFY2(QTest::qWaitFor([&] { return notFinished() && message->text().contains(where); }, kWait),
                 qPrintable(message->text()));
        QCOMPARE(driver.page(), QStringLiteral("pgConnectionStatus"));
        const QString shown = shownText(message);
        // The control program with its folder: root's search path knows neither.
        QVERIFY2(shown.contains(ServiceStartQuery::controlProgram()
                                + QStringLiteral(" \"Pylo Kestrum DB Service\" -t as root")),
                 qPrintable(shown));
        QVERIFY2(message->text().contains(QStringLiteral(":/resources/images/stop_normal.png"))
                     && !message->text().contains(QStringLiteral(":/resources/images/start_normal.png")),
                 qPrintable(message->text()));
        QVERIFY(fitsItsLabel(message));
    }
}

// A service that turns the private user's login away for now (429) is
// named as holding logins back, never as not running; the page logs in
// again only when asked, not with each poll.
void TestLoginStatusPage::heldBackLoginsAreNamed()
{
    m_server = std::make_unique<ScriptedHttpsServer>();
    QVERIFY(m_server->start(m_trusted.certFile(), m_trusted.keyFile(), m_port));
    std::atomic<int> logins {0};
    std::atomic<int> tests {0};
    m_server->setResponder([&logins, &tests](const ScriptedHttpsServer::Request &request) {
        ScriptedHttpsServer::Script script;
        if (request.target.split('?').first().endsWith("/DataStorage/Login")) {
            ++logins;
            script.status = 429;
        } else if (request.target.endsWith("/DataStorage/Manage")) {
            ++tests;
        } else {
            script.status = 401;
        }
        return script;
    });

    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    auto *message = dialog.findChild<QLabel *>(QStringLiteral("lbConnectionStatusMsg"));
    dialog.initLoginPage();
    QVERIFY2(QTest::qWaitFor(
                 [&] { return message->text().contains(QStringLiteral("turns logins from this machine away")); },
                 kWait),
             qPrintable(message->text()));
    QTRY_COMPARE(driver.page(), QStringLiteral("pgConnectionStatus"));
    QVERIFY(!message->text().contains(QStringLiteral("not running")));
    const int sent = logins;
    // Four answers of the connection test, which goes on meanwhile.
    const int tested = tests;
    QTRY_VERIFY_WITH_TIMEOUT(tests >= tested + 4, kWait);
    QCOMPARE(int(logins), sent);
    QVERIFY(message->text().contains(QStringLiteral("Test again")));
    auto *testAgain = driver.button("btnTestAgain");
    QTRY_VERIFY(testAgain->isEnabled());
    driver.click("btnTestAgain");
    QTRY_COMPARE_WITH_TIMEOUT(int(logins), sent + 1, kWait);
    QVERIFY(message->text().contains(QStringLiteral("turns logins from this machine away")));
    // Held back again: Test again waits out the throttle, pressed or not.
    driver.click("btnTestAgain");
    QVERIFY(!testAgain->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(testAgain->isEnabled(), kWait);
    QCOMPARE(int(logins), sent + 1);
}

void TestLoginStatusPage::openControllerOfAnotherFolderIsNamed_data()
{
    QTest::addColumn<bool>("changedSinceCopy");
    QTest::addColumn<QString>("cause");
    QTest::newRow("password not copied") << true << "was changed after its last copy to the service";
    QTest::newRow("another folder of this account copied")
        << false << "has the settings of another public folder of this account";
}

// The installed service refuses the private user, and a service controller
// is open already: it may work on another public folder of the account,
// whose Apply is off. The page says how to get one on this folder, and
// never sends the administrator to another account.
void TestLoginStatusPage::openControllerOfAnotherFolderIsNamed()
{
    QFETCH(bool, changedSinceCopy);
    QFETCH(QString, cause);
    m_server = std::make_unique<ScriptedHttpsServer>();
    QVERIFY(m_server->start(m_trusted.certFile(), m_trusted.keyFile(), m_port));
    m_server->setResponder([](const ScriptedHttpsServer::Request &request) {
        ScriptedHttpsServer::Script script;
        if (!request.target.endsWith("/DataStorage/Manage"))
            script.status = 401;
        return script;
    });
    const auto installed = installedAt(m_port);
    const CopiedSettingsDigest digest(ConfigHandler::path(false));
    QVERIFY(digest.record(changedSinceCopy ? QByteArray(64, '0') : digest.current()));
    const auto forget = qScopeGuard([] {
        QFile::remove(ConfigHandler::path(false) + QStringLiteral(".copied"));
        QMetaObject::invokeMethod(ProcessChecker::instance(), "stateChanged", Q_ARG(bool, false));
    });

    login dialog(BackendLoginHandler::instance());
    LoginDialogDriver driver(dialog);
    auto *message = dialog.findChild<QLabel *>(QStringLiteral("lbConnectionStatusMsg"));
    dialog.initLoginPage();
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QMetaObject::invokeMethod(ProcessChecker::instance(), "stateChanged", Q_ARG(bool, true));
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return message->text().contains(cause.toHtmlEscaped())
                            && driver.page() == QLatin1String("pgConnectionStatus");
                 },
                 kWait),
             qPrintable(message->text()));
    const QString shown = shownText(message);
    QVERIFY2(shown.contains(QStringLiteral("Press Apply in the service controller to copy it. If its Apply is off, "
                                           "close it, then use Configure DB Service below, which opens it on "
                                           "this folder, and opening it copies it.")),
             qPrintable(shown));
    QVERIFY2(!shown.contains(QStringLiteral("account whose")), qPrintable(shown));
    QVERIFY(fitsItsLabel(message));
    const QStringList unreadable = ReadableWidgets::unreadable(&dialog);
    QVERIFY2(unreadable.isEmpty(), qPrintable(unreadable.join(QLatin1Char('\n'))));
}

QTEST_MAIN(TestLoginStatusPage)
#include "tst_loginstatuspage.moc"
