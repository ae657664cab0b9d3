/*
 * Starts the built service as a child process on a free local port with a freshly made
 * certificate, points the client configuration at it, and drives the login handler singleton
 * against it. initTestCase must run first: it writes the listener and daemon keys, waits for the
 * port, then logs in as the private user and creates the power user the login tests use. The slots
 * share the singleton's state, so the "nobody logged in" check must come before any login, and the
 * refused login before the accepted one. The domain cases call the two static base-DN conversions
 * and need no service.
 */
#include "LoginAnswers.h"

#include "app/BackendLoginHandler.h"
#include "app/LoginInfo.h"
#include "app/ServiceHandler.h"

#include "common/ConfigHandler.h"
#include "common/SystemSettings.h"
#include "model/StatusCodes.h"
#include "model/SystemInfo.h"
#include "model/UserData.h"
#include "restclient/CurlReqManager.h"
#include "restclient/RemoteStorageAccess.h"
#include "storage/LocalStorage.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempEnvironment.h"
#include "tests/support/TestCertificate.h"

#include <QFileInfo>
#include <QSettings>
#include <QUrl>
#include <QtTest>

#include <memory>

namespace {
// Milliseconds each asynchronous answer is waited for before the wait gives up.
constexpr int kWait = 15000;
const QString kPowerUser = QStringLiteral("chief");
const QString kPowerPassword = QStringLiteral("Ch1efPw9");

QString host() { return QStringLiteral("127.0.0.1"); }

}

// The backend login against the real PyloDBService (no directory
// announced), and the domain forms of a directory's base DN.
class TestBackendLogin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void domains_data();
    void domains();
    void nobodyIsLoggedInAtFirst();
    void refusedPasswordForgetsEverything();
    void powerUserLogsIn();

private:
    static QString programPath() { return QStringLiteral(PYLO_SERVICE_PROGRAM); }
    int login(const QString &name, const QString &password);

    std::unique_ptr<TempEnvironment> m_env;
    TestCertificate m_certificate;
    ChildProcess m_service;
    // Chosen once in initTestCase and written to both the listener and the daemon keys, so the
    // client dials the same process the test started.
    quint16 m_port = 0;
};

void TestBackendLogin::initTestCase()
{
    QVERIFY2(QFileInfo(programPath()).isExecutable(), qPrintable(programPath()));
    m_env = std::make_unique<TempEnvironment>();
    QVERIFY(m_env->isValid());
    QVERIFY(m_certificate.generate(m_env->root()));
    ConfigHandler::setProgramFolder(QFileInfo(programPath()).absolutePath());
    ConfigHandler::setLocalScope(false);
    m_port = ChildProcess::freePort();
    // Written and synced before the service starts, so the child finds its host, port and
    // certificate files when it starts.
    const std::unique_ptr<QSettings> ini = ConfigHandler::openIni(ConfigHandler::path(false));
    ini->setValue(QStringLiteral("listener/host"), host());
    ini->setValue(QStringLiteral("listener/port"), QString::number(m_port));
    ini->setValue(QStringLiteral("listener/sslKeyFile"), m_certificate.keyFile());
    ini->setValue(QStringLiteral("listener/sslCertFile"), m_certificate.certFile());
    ini->setValue(QStringLiteral("Daemon/DaemonExecutionEnable"), QStringLiteral("True"));
    ini->setValue(QStringLiteral("Daemon/DaemonHost"), host());
    ini->setValue(QStringLiteral("Daemon/DaemonPort"), QString::number(m_port));
    QVERIFY(ConfigHandler::syncSettings(*ini));
    QVERIFY(m_service.start(programPath(), {QStringLiteral("enable_debug")}));
    // Start-up gets 30000 ms, twice kWait; on timeout the child's output becomes the failure
    // message.
    QVERIFY2(m_service.waitForPort(m_port, 30000), m_service.output().constData());

    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(ServiceHandler::daemonHost());
    url.setPort(ServiceHandler::daemonPort());
    // Also makes the client trust the certificate the ini names.
    BackendLoginHandler::instance()->setHost(url);

    // The power user, made by the private user as the login dialog would.
    RemoteStorageAccess system(host());
    // Starts at 1 so the wait below can tell "no answer yet" from the 0 of a success.
    int error = 1;
    QList<int> codes;
    // Each callback is a capture-less function plus a context pointer; the lambda casts the
    // pointer back to the local it fills.
    system.accessCtx()->setResultCallback({[](void *out, const DataGetRequest &, int e) { *static_cast<int *>(out) = e; }, &error});
    system.accessCtx()->setDataWrittenCallback(
        {[](void *out, const DataSetItemList &, const QList<int> &c) { *static_cast<QList<int> *>(out) += c; }, &codes});
    // A 0 here only means the request was queued; execute(0) sends it and the answer arrives
    // through the result callback.
    QCOMPARE(system.authenticate(QString::fromLatin1(LocalStorage::kPrivateUserName),
                                 SystemSettings::privateUserPassword()), 0);
    system.accessCtx()->execute(0);
    QVERIFY(QTest::qWaitFor([&] { return error != 1; }, kWait));
    QCOMPARE(error, 0);
    UserData power;
    power.setValue(UserData::e_user_name, kPowerUser);
    power.setValue(UserData::e_credential, kPowerPassword);
    power.setValue(UserData::e_user_class, QStringLiteral("99"));
    QCOMPARE(system.createUser(power), 0);
    system.accessCtx()->execute(0);
    QVERIFY(QTest::qWaitFor([&] { return !codes.isEmpty(); }, kWait));
    // One user was written, so exactly one code is expected, and it must be 0.
    QCOMPARE(codes, QList<int>{0});
}

void TestBackendLogin::cleanupTestCase()
{
    CurlReqManager::shutdown();
    // The service must end with exit code 0.
    QCOMPARE(m_service.stop(), 0);
}

int TestBackendLogin::login(const QString &name, const QString &password)
{
    LoginAnswers answers;
    BackendLoginHandler::instance()->login(name, password, answers.callback());
    // When no answer comes within kWait, 1 is returned, which matches neither success (0) nor the
    // status the callers expect.
    if (!QTest::qWaitFor([&] { return answers.count() > 0; }, kWait))
        return 1;
    return answers.onlyStatus();
}

void TestBackendLogin::domains_data()
{
    QTest::addColumn<QString>("baseDn");
    QTest::addColumn<QString>("loginDomain");
    QTest::addColumn<QString>("infoDomain");
    // Example: "OU=Staff, DC=Example, DC=Corp" keeps only the DC parts, trimmed of blanks; the
    // login form lower-cases them to "example.corp", while the info form keeps "Example.Corp".
    QTest::newRow("upper case, blanks, an OU") << "OU=Staff, DC=Example, DC=Corp" << "example.corp" << "Example.Corp";
    QTest::newRow("lower case") << "dc=pylo,dc=test" << "pylo.test" << "pylo.test";
    // Without any DC part both forms are empty, the same as for an empty DN.
    QTest::newRow("no dc") << "OU=Staff,O=Corp" << "" << "";
    QTest::newRow("empty") << "" << "" << "";
}

void TestBackendLogin::domains()
{
    QFETCH(QString, baseDn);
    QTEST(BackendLoginHandler::loginDomain(baseDn), "loginDomain");
    QTEST(BackendLoginHandler::infoDomain(baseDn), "infoDomain");
}

void TestBackendLogin::nobodyIsLoggedInAtFirst()
{
    // Qt Test runs the slots in declaration order, so this sees the singleton before any login: no
    // user or login info yet, but its helper objects already exist.
    QVERIFY(!BackendLoginHandler::instance()->userInfo());
    QVERIFY(!BackendLoginHandler::instance()->loginInfo());
    QVERIFY(BackendLoginHandler::instance()->connectionTester());
    QVERIFY(BackendLoginHandler::instance()->powerUserHandler());
}

void TestBackendLogin::refusedPasswordForgetsEverything()
{
    // A wrong password must come back as Unauthorized, and the handler must also keep that code as
    // its status.
    QCOMPARE(login(kPowerUser, QStringLiteral("wrong")), int(StorageStatus::Unauthorized));
    QVERIFY(!BackendLoginHandler::instance()->userInfo());
    // The login information is asked for again at the next login.
    QVERIFY(!BackendLoginHandler::instance()->loginInfo());
    QCOMPARE(BackendLoginHandler::instance()->status(), int(StorageStatus::Unauthorized));
}

void TestBackendLogin::powerUserLogsIn()
{
    QCOMPARE(login(kPowerUser, kPowerPassword), 0);
    BackendLoginHandler *handler = BackendLoginHandler::instance();
    QCOMPARE(handler->status(), 0);
    const QSharedPointer<LoginUserInfo> user = handler->userInfo();
    QVERIFY(user);
    QCOMPARE(user->name, kPowerUser);
    QCOMPARE(user->dbUserName, kPowerUser);
    // The stored database credentials are exactly the name and password typed at the login.
    QCOMPARE(user->dbPassword, kPowerPassword);
    QVERIFY2(user->token.startsWith(QStringLiteral("sp_")), "the power user's session token");
    const QSharedPointer<LoginInfo> info = handler->loginInfo();
    QVERIFY(info);
    QVERIFY(!SystemInfo(info->serverDescription).value(SystemInfo::e_Version).isEmpty());
    // No directory is announced by this service, so the directory domain stays empty.
    QVERIFY(info->directoryDomain.isEmpty());
    QVERIFY(!info->roleMap.isEmpty());
}

QTEST_GUILESS_MAIN(TestBackendLogin)
#include "tst_backendlogin.moc"
