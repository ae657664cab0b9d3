/*
 * Checks the backend login handler against a real service child started by ServiceChildFixture,
 * together with its pure helpers that turn a base DN into domain strings and a typed name into a
 * directory bind name. initTestCase starts the child with directory settings aimed at a port
 * nobody answers. It then points the handler singleton at the daemon's https address and creates a
 * class-99 power user through a ServiceClient logged in as the private user. All slots share the
 * one handler, so the not-logged-in check must run before any login, and the refused login before
 * the accepted one.
 */
#include "tests/app/login/LoginAnswers.h"
#include "tests/app/ServiceChildFixture.h"

#include "app/login/BackendLoginHandler.h"
#include "app/servicelink/LoginInfo.h"
#include "app/servicelink/ServiceHandler.h"

#include "common/SystemSettings.h"
#include "model/StatusCodes.h"
#include "model/SystemInfo.h"
#include "restclient/CurlReqManager.h"
#include "storage/LocalStorage.h"

#include <QUrl>
#include <QtTest>

#include <memory>

namespace {
// The waits here use the fixture's own timeout rather than a separate value.
constexpr int kWait = ServiceChildFixture::kWait;
// The power user created in initTestCase; every login case in this file uses these credentials.
const QString kPowerUser = QStringLiteral("chief");
const QString kPowerPassword = QStringLiteral("Ch1efPw9");

}

// The backend login against the real PyloDBService, and the domain forms
// of a directory's base DN.
class TestBackendLogin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void domains_data();
    void domains();
    void directoryBindNames_data();
    void directoryBindNames();
    void nobodyIsLoggedInAtFirst();
    void refusedPasswordForgetsEverything();
    void powerUserLogsIn();
    void secondLoginWhileOneRunsIsBusy();

private:
    int login(const QString &name, const QString &password);

    ServiceChildFixture m_service;
};

void TestBackendLogin::initTestCase()
{
    // The service announces a directory that does not answer: each login
    // tries it with the directory's domain appended to the name, then goes
    // to the database with the name as typed. The service reads these
    // settings once.
    const QMap<QString, QString> directory{
        {QStringLiteral("EnableAdCert"), QStringLiteral("True")},
        {QStringLiteral("AdServerUrl"), ServiceChildFixture::host()},
        {QStringLiteral("AdServerPort"), QString::number(ChildProcess::freePort())},
        {QStringLiteral("AdServerQueryBase"), QStringLiteral("OU=Staff, DC=Example, DC=Test")}};
    // If the child fails to start, its captured output becomes the failure message.
    QVERIFY2(m_service.start(0, directory), m_service.process().output().constData());
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(ServiceHandler::daemonHost());
    url.setPort(ServiceHandler::daemonPort());
    // Also makes the client trust the certificate the ini names.
    BackendLoginHandler::instance()->setHost(url);

    // The power user, made by the private user as the login dialog would.
    ServiceClient system;
    // A nonzero result means the private user was refused, so the power user below could not be
    // created.
    QCOMPARE(system.login(QString::fromLatin1(LocalStorage::kPrivateUserName),
                          SystemSettings::privateUserPassword()),
             0);
    // One create-user item, with the user class given as 99; the expected list holds one code per
    // item, 0 for success.
    QCOMPARE(system.write({{DataSet::e_createUser, ServiceClient::user(kPowerUser, kPowerPassword, 99)}}, false),
             QList<int>{0});
}

void TestBackendLogin::cleanupTestCase()
{
    // The shared HTTP client is shut down first, and then the child must exit with status 0.
    CurlReqManager::shutdown();
    QCOMPARE(m_service.process().stop(), 0);
}

// Runs one asynchronous login and returns the status that LoginAnswers reports, or 1 when nothing
// arrives within kWait.
int TestBackendLogin::login(const QString &name, const QString &password)
{
    LoginAnswers answers;
    BackendLoginHandler::instance()->login(name, password, answers.callback());
    if (!QTest::qWaitFor([&] { return answers.count() > 0; }, kWait))
        return 1;
    return answers.onlyStatus();
}

void TestBackendLogin::domains_data()
{
    QTest::addColumn<QString>("baseDn");
    QTest::addColumn<QString>("loginDomain");
    QTest::addColumn<QString>("infoDomain");
    // For example, 'OU=Staff, DC=Example, DC=Corp' gives 'example.corp' as the login form and
    // 'Example.Corp' as the display form: OU parts are dropped, DC values are joined by dots, and
    // only the login form is lower-cased. A DN without DC parts, or an empty one, gives empty
    // strings.
    QTest::newRow("upper case, blanks, an OU") << "OU=Staff, DC=Example, DC=Corp" << "example.corp" << "Example.Corp";
    QTest::newRow("lower case") << "dc=pylo,dc=test" << "pylo.test" << "pylo.test";
    QTest::newRow("no dc") << "OU=Staff,O=Corp" << "" << "";
    QTest::newRow("empty") << "" << "" << "";
}

void TestBackendLogin::domains()
{
    QFETCH(QString, baseDn);
    QTEST(BackendLoginHandler::loginDomain(baseDn), "loginDomain");
    QTEST(BackendLoginHandler::infoDomain(baseDn), "infoDomain");
}

void TestBackendLogin::directoryBindNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("bound");
    const QString dn = QStringLiteral("CN=Ann Lee,OU=Staff,DC=Example,DC=Corp");
    // A plain name gets '@' and the base DN's login domain appended. A name that already holds
    // '@', or a full DN, passes through unchanged. With an empty base, the second check below
    // expects every name back as typed.
    QTest::newRow("plain name") << "ann" << "ann@example.corp";
    QTest::newRow("principal name") << "ann@other.corp" << "ann@other.corp";
    QTest::newRow("distinguished name") << dn << dn;
    QTest::newRow("empty") << "" << "";
}

void TestBackendLogin::directoryBindNames()
{
    QFETCH(QString, name);
    QTEST(BackendLoginHandler::directoryBindName(name, QStringLiteral("OU=Staff, DC=Example, DC=Corp")), "bound");
    QCOMPARE(BackendLoginHandler::directoryBindName(name, QString()), name);
}

void TestBackendLogin::nobodyIsLoggedInAtFirst()
{
    QVERIFY(!BackendLoginHandler::instance()->userInfo());
    QVERIFY(!BackendLoginHandler::instance()->loginInfo());
    // The tester and the power-user handler exist before any login; the user and login information
    // do not.
    QVERIFY(BackendLoginHandler::instance()->connectionTester());
    QVERIFY(BackendLoginHandler::instance()->powerUserHandler());
}

void TestBackendLogin::refusedPasswordForgetsEverything()
{
    // The refusal must also stay in the handler's status after the callback, with the user
    // information cleared.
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
    QCOMPARE(user->dbPassword, kPowerPassword);
    QVERIFY2(user->token.startsWith(QStringLiteral("sp_")), "the power user's session token");
    const QSharedPointer<LoginInfo> info = handler->loginInfo();
    QVERIFY(info);
    // The server description, parsed by SystemInfo, must carry a non-empty version entry.
    QVERIFY(!SystemInfo(info->serverDescription).value(SystemInfo::e_Version).isEmpty());
    // The configured base 'OU=Staff, DC=Example, DC=Test' is kept in its case-preserving display
    // form here, the same form infoDomain gives.
    QCOMPARE(info->directoryDomain, QStringLiteral("Example.Test"));
    QVERIFY(!info->roleMap.isEmpty());
}

// A second login while one runs is answered busy at once; the running
// login keeps its name, password and caller and is answered by itself.
void TestBackendLogin::secondLoginWhileOneRunsIsBusy()
{
    LoginAnswers first;
    LoginAnswers second;
    BackendLoginHandler *handler = BackendLoginHandler::instance();
    handler->login(kPowerUser, kPowerPassword, first.callback());
    handler->login(QStringLiteral("intruder"), QStringLiteral("Intrud3rPw"), second.callback());
    // The busy answer is checked before the event loop runs, so it must have been delivered
    // synchronously inside login.
    QCOMPARE(second.onlyStatus(), int(StorageStatus::Busy));
    QVERIFY(QTest::qWaitFor([&] { return first.count() > 0; }, kWait));
    QCOMPARE(first.onlyStatus(), 0);
    // After the first login finishes, the second caller still holds exactly one answer, so the
    // running login never answers it again.
    QCOMPARE(second.count(), 1);
    const QSharedPointer<LoginUserInfo> user = handler->userInfo();
    QVERIFY(user);
    QCOMPARE(user->name, kPowerUser);
    QCOMPARE(user->dbPassword, kPowerPassword);
}

QTEST_GUILESS_MAIN(TestBackendLogin)
#include "tst_backendlogin.moc"
