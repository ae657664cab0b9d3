/*
 * Checks the database login handler in service mode against the real service binary, run as a
 * child on a free loopback port, where every answer arrives through the event loop and each step
 * waits with waitFor. initTestCase writes the service ini and starts the program. The ini gets the
 * listener host, port and throw-away certificate files, the same port as daemon port, and the
 * directory flag. After the program is up, initTestCase waits for its port, makes curl trust the
 * certificate and gives the handler the https URL. The slots then check the connection tester, the
 * power-user handler, login and busy handling, setHost dropping a running step, and a login
 * granted through a directory group. After a failed case, cleanup prints the tail of the service
 * output.
 */
#include "app/login/DBLoginHandler.h"
#include "common/ConfigHandler.h"
#include "common/SystemSettings.h"
#include "model/StatusCodes.h"
#include "restclient/CurlReqManager.h"
#include "restclient/DataStorageCommand.h"
#include "restclient/RemoteStorageAccess.h"
#include "storage/LocalStorage.h"
#include "tests/app/login/LoginAnswers.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempEnvironment.h"
#include "tests/support/TestCertificate.h"

#include <QFileInfo>
#include <QSettings>
#include <QtTest>

#include <memory>

// The database login handler in service mode, against the real
// PyloDBService on a free loopback port with a throw-away certificate. The
// handler is one per process: the cases run in order on one database.
namespace {
// Each wait gives the service up to 15 seconds.
constexpr int kWait = 15000;
const QString kPowerUser = QStringLiteral("chief");
const QString kPassword = QStringLiteral("Ch1efPass");
const QString kNewPassword = QStringLiteral("N3wChiefPass");

DBLoginHandler *handler()
{
    return DBLoginHandler::instance();
}

LoginHandler::PowerUserHandler *powerUsers()
{
    return handler()->powerUserHandler().data();
}

// True once at least count answers have arrived; false at the timeout.
bool waitFor(const LoginAnswers &answers, int count = 1)
{
    return QTest::qWaitFor([&] { return answers.count() >= count; }, kWait);
}

// Creates a user through the service as the private user: the item's code,
// 1 when no answer came.
int createAsPrivateUser(const UserData &user)
{
    // A separate remote access object first logs in as the private user and then creates the user,
    // waiting for each answer in turn.
    RemoteStorageAccess access(QStringLiteral("127.0.0.1"));
    struct Answers
    {
        // Starts at 1 so the wait below can tell that no login answer has come yet.
        int login = 1;
        QList<int> codes;
        static void onResult(void *self, const DataGetRequest &, int status)
        {
            static_cast<Answers *>(self)->login = status;
        }
        static void onWritten(void *self, const DataSetItemList &, const QList<int> &codes)
        {
            static_cast<Answers *>(self)->codes += codes;
        }
    } answers;
    access.accessCtx()->setResultCallback({&Answers::onResult, &answers});
    access.accessCtx()->setDataWrittenCallback({&Answers::onWritten, &answers});
    access.authenticate(QString::fromLatin1(LocalStorage::kPrivateUserName),
                        SystemSettings::privateUserPassword());
    access.accessCtx()->execute(0);
    // Returns 1 on a timeout or a nonzero login status, so the create is only sent after a
    // successful login.
    if (!QTest::qWaitFor([&] { return answers.login != 1; }, kWait) || answers.login != 0)
        return 1;
    access.createUser(user);
    access.accessCtx()->execute(0);
    if (!QTest::qWaitFor([&] { return !answers.codes.isEmpty(); }, kWait))
        return 1;
    // The code of the first written item.
    return answers.codes.first();
}

int loginStatus(const QString &user, const QString &password)
{
    LoginAnswers answers;
    handler()->login(user, password, answers.callback());
    // Returns 1 when no answer arrives within kWait.
    return waitFor(answers) ? answers.onlyStatus() : 1;
}
}

class TestDBLoginService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // PYLO_SERVICE_PROGRAM is a macro holding the service binary's path; the whole test stops
        // here if that path is not executable.
        const QString program = QStringLiteral(PYLO_SERVICE_PROGRAM);
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
        m_env = std::make_unique<TempEnvironment>();
        QVERIFY(m_env->isValid());
        QVERIFY(m_certificate.generate(m_env->root()));

        // The program folder and the non-local scope decide which ini path(false) opens, so both
        // are set before the ini is written.
        ConfigHandler::setProgramFolder(QFileInfo(program).absolutePath());
        ConfigHandler::setLocalScope(false);
        const quint16 port = ChildProcess::freePort();
        const std::unique_ptr<QSettings> ini = ConfigHandler::openIni(ConfigHandler::path(false));
        ini->setValue(QStringLiteral("listener/host"), QStringLiteral("127.0.0.1"));
        // The listener and the daemon get the same free port; servicePort must read it back from
        // the synced settings.
        ini->setValue(QStringLiteral("listener/port"), QString::number(port));
        ini->setValue(QStringLiteral("listener/sslKeyFile"), m_certificate.keyFile());
        ini->setValue(QStringLiteral("listener/sslCertFile"), m_certificate.certFile());
        ini->setValue(QStringLiteral("Daemon/DaemonPort"), QString::number(port));
        ini->setValue(QStringLiteral("EnableAdCert"), QStringLiteral("True"));
        QVERIFY(ConfigHandler::syncSettings(*ini));
        QCOMPARE(DataStorageCommand::servicePort(), int(port));

        // Started with enable_debug; the port wait allows 30 seconds, twice kWait, and shows the
        // service output if it fails.
        QVERIFY(m_service.start(program, {QStringLiteral("enable_debug")}));
        QVERIFY2(m_service.waitForPort(port, 30000), m_service.output().constData());
        // Curl must trust the throw-away certificate before the first https request.
        CurlReqManager::setCaFile(m_certificate.certFile());

        m_url.setScheme(QStringLiteral("https"));
        m_url.setHost(QStringLiteral("127.0.0.1"));
        m_url.setPort(port);
        // The host is set last, once the service is listening.
        handler()->setHost(m_url);
    }

    void cleanup()
    {
        // Only the last 8000 bytes of the service output are printed after a failed case.
        if (QTest::currentTestFailed())
            qWarning("%s", m_service.output().right(8000).constData());
    }

    void cleanupTestCase()
    {
        // The shared HTTP client is shut down before the child, which must then exit with status
        // 0.
        CurlReqManager::shutdown();
        QCOMPARE(m_service.stop(), 0);
    }

    void testerReachesTheService()
    {
        const QSharedPointer<LoginHandler::ConnectionTester> tester = handler()->connectionTester();
        // A fresh tester has no result; reset clears the result and brings the status back to -7.
        QVERIFY(!tester->hasResult());
        LoginAnswers answers;
        tester->start(answers.callback());
        QVERIFY(waitFor(answers));
        QCOMPARE(answers.onlyStatus(), 0);
        QVERIFY(tester->hasResult());
        tester->reset();
        QCOMPARE(tester->status(), -7);
    }

    // A start while a test is under way is answered busy at once; the test
    // under way answers the caller that asked last, exactly once.
    void oneTestAtATime()
    {
        const QSharedPointer<LoginHandler::ConnectionTester> tester = handler()->connectionTester();
        LoginAnswers first;
        LoginAnswers second;
        tester->start(first.callback());
        tester->start(second.callback());
        // The second start gets Busy at once and later the running test's 0, which gives it two
        // answers in all, while the first caller gets none.
        QCOMPARE(second.onlyStatus(), int(StorageStatus::Busy));
        QVERIFY(QTest::qWaitFor([&] { return second.count() == 2; }, kWait));
        QCOMPARE(second.last().status, 0);
        QCOMPARE(first.count(), 0);
        // Free again: the next start sends a test of its own.
        LoginAnswers third;
        tester->start(third.callback());
        QVERIFY(waitFor(third));
        QCOMPARE(third.onlyStatus(), 0);
        QCOMPARE(first.count(), 0);
        tester->reset();
    }

    void noPowerUserYet()
    {
        LoginAnswers answers;
        powerUsers()->retrievePowerUser(answers.callback());
        // Nothing has arrived before the event loop runs: in service mode, answers never come
        // synchronously.
        QCOMPARE(answers.count(), 0);
        QVERIFY(waitFor(answers));
        QCOMPARE(answers.onlyStatus(), int(StorageStatus::NotFound));
        // The search ran as the private user, whose session token the power-user handler keeps.
        QVERIFY(powerUsers()->privateUserToken().startsWith(QStringLiteral("sp_")));
    }

    void createPowerUser()
    {
        LoginAnswers answers;
        powerUsers()->createPowerUser(kPowerUser, kPassword, answers.callback());
        QVERIFY(waitFor(answers));
        QCOMPARE(answers.onlyStatus(), 0);

        LoginAnswers again;
        powerUsers()->createPowerUser(QStringLiteral("deputy"), kPassword, again.callback());
        QVERIFY(waitFor(again));
        // A second power user with another name is refused with Failed.
        QCOMPARE(again.onlyStatus(), int(StorageStatus::Failed));
    }

    void searchFindsThePowerUser()
    {
        LoginAnswers answers;
        powerUsers()->retrievePowerUser(answers.callback());
        QVERIFY(waitFor(answers));
        QCOMPARE(answers.onlyStatus(), 0);
        QCOMPARE(answers.last().values.size(), 6);
        QCOMPARE(answers.last().values.first(), kPowerUser);
        QCOMPARE(answers.last().values.at(5), QStringLiteral("99"));
    }

    void loginAnswersFromTheEventLoop()
    {
        LoginAnswers answers;
        handler()->login(kPowerUser, kPassword, answers.callback());
        // As with the search, the login has not answered yet when the call returns.
        QCOMPARE(answers.count(), 0);
        QVERIFY(waitFor(answers));
        QCOMPARE(answers.onlyStatus(), 0);
        const QSharedPointer<LoginUserInfo> info = handler()->userInfo();
        QVERIFY(info);
        QCOMPARE(info->name, kPowerUser);
        QCOMPARE(info->dbUserName, kPowerUser);
        QCOMPARE(info->dbPassword, kPassword);
        QVERIFY(info->token.startsWith(QStringLiteral("sp_")));
        // The user's session token differs from the private user's.
        QVERIFY(info->token != powerUsers()->privateUserToken());
    }

    void wrongPasswordRefused()
    {
        QCOMPARE(loginStatus(kPowerUser, QStringLiteral("wrong")), int(StorageStatus::Unauthorized));
        QVERIFY(!handler()->userInfo());
    }

    void secondLoginWhileBusy()
    {
        LoginAnswers first;
        LoginAnswers second;
        handler()->login(kPowerUser, kPassword, first.callback());
        handler()->login(kPowerUser, QStringLiteral("wrong"), second.callback());
        // The busy answer arrives at once, and the first login's own credentials still succeed
        // afterwards.
        QCOMPARE(second.onlyStatus(), int(StorageStatus::Busy));
        QVERIFY(waitFor(first));
        QCOMPARE(first.onlyStatus(), 0);
        QCOMPARE(second.count(), 1);
    }

    void resetChangesThePassword()
    {
        LoginAnswers search;
        powerUsers()->retrievePowerUser(search.callback());
        QVERIFY(waitFor(search));
        QCOMPARE(search.onlyStatus(), 0);

        LoginAnswers answers;
        powerUsers()->resetPowerUserPw(kNewPassword, answers.callback());
        QVERIFY(waitFor(answers));
        QCOMPARE(answers.onlyStatus(), 0);
        QCOMPARE(loginStatus(kPowerUser, kPassword), int(StorageStatus::Unauthorized));
        QCOMPARE(loginStatus(kPowerUser, kNewPassword), 0);
    }

    // A new host drops the step under way: its late answer reaches nobody,
    // and the next step gets exactly its own answer.
    void setHostDropsTheRunningStep()
    {
        LoginAnswers dropped;
        // This login, with a wrong password, is still running when setHost is called.
        handler()->login(kPowerUser, QStringLiteral("wrong"), dropped.callback());
        handler()->setHost(m_url);
        LoginAnswers next;
        handler()->login(kPowerUser, kNewPassword, next.callback());
        QVERIFY(waitFor(next));
        QCOMPARE(next.onlyStatus(), 0);
        // One more round trip, by which the dropped request has been answered.
        LoginAnswers test;
        handler()->connectionTester()->start(test.callback());
        QVERIFY(waitFor(test));
        // Lets any callback queued by the last answer run before the dropped caller is checked.
        QCoreApplication::processEvents();
        QCOMPARE(dropped.count(), 0);
        // The user information still holds the new password, so the late refusal did not overwrite
        // the session.
        QCOMPARE(handler()->userInfo()->dbPassword, kNewPassword);
    }

    // A directory user whom the service logs in through one of the user's
    // directory groups runs under the group's account, with the
    // directory-user password.
    void loginGrantedThroughDirectoryGroup()
    {
        const QString group = QStringLiteral("A1A2A3A4B1B2C1C2D1D2E1E2E3E4E5E6");
        const QString member = QStringLiteral("1032547698BADCFE0123456789ABCDEF");
        UserData account;
        // The group account gets the directory-user password, login info 'AD Group', class 1 and
        // 'Admins' in extension1, and is created through the service as the private user.
        account.setValue(UserData::e_user_name, group);
        account.setValue(UserData::e_credential, SystemSettings::directoryUserPassword());
        account.setValue(UserData::e_login_info, QStringLiteral("AD Group"));
        account.setValue(UserData::e_user_class, QStringLiteral("1"));
        account.setValue(UserData::e_extension1, QStringLiteral("Admins"));
        QCOMPARE(createAsPrivateUser(account), 0);

        // The group is passed as a login argument for this one login. The arguments are cleared
        // again before any check, so a failing compare cannot leave them set for later cases.
        handler()->setLoginArguments({group});
        const int status = loginStatus(member, SystemSettings::directoryUserPassword());
        handler()->setLoginArguments({});
        QCOMPARE(status, 0);
        const QSharedPointer<LoginUserInfo> info = handler()->userInfo();
        QVERIFY(info);
        QCOMPARE(info->name, member);
        // The typed member stays the user's name, while the database session runs under the
        // group's account.
        QCOMPARE(info->dbUserName, group);
        QCOMPARE(info->dbPassword, SystemSettings::directoryUserPassword());
    }

private:
    std::unique_ptr<TempEnvironment> m_env;
    TestCertificate m_certificate;
    ChildProcess m_service;
    QUrl m_url;
};

QTEST_GUILESS_MAIN(TestDBLoginService)
#include "tst_dbloginservice.moc"
