/*
 * Runs the app's service link and sequential queue against a real PyloDBService child process.
 * initTestCase writes an ini that points the service listener and the client daemon settings at
 * the same free local port, using a generated certificate, then starts the service. It registers
 * the log and an EventRecorder, and has the private user create the power user. The test slots run
 * in declaration order and build on each other: the first request starts the link, another
 * client's write raises changed data, a password change drops the link, and then the link is
 * restarted and the service stopped. Client is a separate logged-in RemoteStorageAccess that acts
 * on the service from outside the link.
 */
#include "QueueTestSupport.h"

#include "app/LoginInfo.h"
#include "app/SequentialQueue.h"
#include "app/SequentialStorageAccessHelper.h"
#include "app/ServiceCertificateTrust.h"
#include "app/ServiceCredentials.h"
#include "app/ServiceHandler.h"

#include "common/ConfigHandler.h"
#include "common/SystemSettings.h"
#include "model/GroupData.h"
#include "model/StatusCodes.h"
#include "model/UserData.h"
#include "restclient/CurlReqManager.h"
#include "restclient/LoginInfoHandler.h"
#include "restclient/RemoteStorageAccess.h"
#include "storage/LocalStorage.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempEnvironment.h"
#include "tests/support/TestCertificate.h"

#include <QFileInfo>
#include <QSettings>

#include <memory>

using namespace QueueTest;
using AccessCtx = DataStorageAccess::AccessCtx;
using Hints = StorageAccessHelper::SessionCustomData;

namespace {
// Written to the ini as the daemon keep-alive interval. Changed data and service down are both
// seen through keep-alives, and the tests wait at most kWait for them.
constexpr int kKeepAlive = 200;
// The upper bound in milliseconds for every qWaitFor in this file.
constexpr int kWait = 15000;
const QString kPowerUser = QStringLiteral("chief");
const QString kPowerPassword = QStringLiteral("Ch1efPw9");
const QString kNewPassword = QStringLiteral("N3wChiefPw");

QString host() { return QStringLiteral("127.0.0.1"); }
QString privateUser() { return QString::fromLatin1(LocalStorage::kPrivateUserName); }

// Another client of the service: one logged-in storage access.
class Client
{
public:
    // Both callbacks carry this as their context pointer. A Client must therefore outlive the
    // requests it executes; every use here is a local that waits for its answers.
    Client() : m_access(host())
    {
        m_access.accessCtx()->setResultCallback({&Client::onResult, this});
        m_access.accessCtx()->setDataWrittenCallback({&Client::onWritten, this});
    }

    // Returns 1 if authenticate refuses. Otherwise it returns the service's result code once
    // onResult stores it, or 1 on timeout. m_result starts at 1 and doubles as the
    // not-yet-answered marker, so a result code of 1 looks the same as a timeout.
    int login(const QString &name, const QString &password)
    {
        if (m_access.authenticate(name, password) != 0)
            return 1;
        m_access.accessCtx()->execute(0);
        return QTest::qWaitFor([&] { return m_result != 1; }, kWait) ? m_result : 1;
    }
    // The session's e_extension1 value, which connectLink hands to the link as a token. The result
    // is empty when there is no session yet.
    QString token() const
    {
        const QSharedPointer<UserData> user = m_access.accessCtx()->session();
        return user ? user->value(UserData::e_extension1) : QString();
    }
    // A shared write turns user-based access off. onWritten appends codes across callbacks, so the
    // wait ends once there is one code per item. On timeout the list can be shorter, and it is
    // empty when writeDataSet refuses the items.
    QList<int> write(const DataSetItemList &items, bool shared)
    {
        m_codes.clear();
        m_access.accessCtx()->setUserBased(!shared);
        if (m_access.writeDataSet(items) != 0)
            return {};
        m_access.accessCtx()->execute(0);
        QTest::qWaitFor([&] { return m_codes.size() >= items.size(); }, kWait);
        return m_codes;
    }

private:
    static void onResult(void *self, const DataGetRequest &, int error)
    {
        static_cast<Client *>(self)->m_result = error;
    }
    static void onWritten(void *self, const DataSetItemList &, const QList<int> &codes)
    {
        static_cast<Client *>(self)->m_codes += codes;
    }

    RemoteStorageAccess m_access;
    int m_result = 1;
    QList<int> m_codes;
};

// Builds a user record. The tests use class 99 for the power user, both when creating it and when
// changing its password.
pDataObj makeUser(const QString &name, const QString &password, int userClass)
{
    auto user = QSharedPointer<UserData>::create();
    user->setValue(UserData::e_user_name, name);
    user->setValue(UserData::e_credential, password);
    user->setValue(UserData::e_user_class, QString::number(userClass));
    return user;
}

// Appends each event number to a list owned by the test. That list must outlive the recorder,
// which is handed to the ServiceHandler singleton and never removed here.
class EventRecorder : public ServiceHandler::EventDelegate
{
public:
    explicit EventRecorder(QList<int> *events) : m_events(events) {}
    void onEvent(ServiceHandler *, int event) override { m_events->append(event); }

private:
    QList<int> *m_events;
};
}

// The service link and the queue against the real PyloDBService.
class TestServiceLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void firstQueuedRequestStartsTheLink();
    void anotherClientsWriteRaisesChangedData();
    void passwordChangedElsewhereRaisesAuthenticationChanged();
    void stoppedServiceRaisesServiceDown();

private:
    static QString programPath() { return QStringLiteral(PYLO_SERVICE_PROGRAM); }
    // Logs the power user in as the login would and hands the link the
    // credentials, the private user's token and the server description.
    bool connectLink(const QString &password);
    // Polls the queue singleton until it reports idle, giving up after kWait.
    static bool queueIdle()
    {
        return QTest::qWaitFor([] { return __SequentialStorageAccessHelper::SequentialQueue::instance().isIdle(); }, kWait);
    }

    std::unique_ptr<TempEnvironment> m_env;
    TestCertificate m_certificate;
    ChildProcess m_service;
    Log m_log;
    QList<int> m_events;
};

void TestServiceLink::initTestCase()
{
    QVERIFY2(QFileInfo(programPath()).isExecutable(), qPrintable(programPath()));
    m_env = std::make_unique<TempEnvironment>();
    QVERIFY(m_env->isValid());
    QVERIFY(m_certificate.generate(m_env->root()));

    // With local scope off, path(false) names the ini both processes read. The same port goes to
    // the listener (the service) and to the daemon settings (the client). The two checks after
    // syncSettings confirm that ServiceHandler reads back remote mode and that port.
    ConfigHandler::setProgramFolder(QFileInfo(programPath()).absolutePath());
    ConfigHandler::setLocalScope(false);
    const quint16 port = ChildProcess::freePort();
    const std::unique_ptr<QSettings> ini = ConfigHandler::openIni(ConfigHandler::path(false));
    ini->setValue(QStringLiteral("listener/host"), host());
    ini->setValue(QStringLiteral("listener/port"), QString::number(port));
    ini->setValue(QStringLiteral("listener/sslKeyFile"), m_certificate.keyFile());
    ini->setValue(QStringLiteral("listener/sslCertFile"), m_certificate.certFile());
    ini->setValue(QStringLiteral("Daemon/DaemonExecutionEnable"), QStringLiteral("True"));
    ini->setValue(QStringLiteral("Daemon/DaemonHost"), host());
    ini->setValue(QStringLiteral("Daemon/DaemonPort"), QString::number(port));
    ini->setValue(QStringLiteral("Daemon/DaemonKeepAliveInterval"), QString::number(kKeepAlive));
    QVERIFY(ConfigHandler::syncSettings(*ini));
    QVERIFY(ServiceHandler::isRemoteMode());
    QCOMPARE(ServiceHandler::daemonPort(), int(port));

    QVERIFY(m_service.start(programPath(), {QStringLiteral("enable_debug")}));
    // Waits up to 30 s for the service to accept on the port. On failure the message is the
    // service's output.
    QVERIFY2(m_service.waitForPort(port, 30000), m_service.output().constData());
    // The client trusts the certificate the ini names.
    QVERIFY(ServiceCertificateTrust::install());

    registerMainHandler(&m_log);
    ServiceHandler::instance()->addEventDelegate(new EventRecorder(&m_events));

    // The private user creates the power user as a user-based write. A single 0 code means the
    // service accepted it.
    Client system;
    QCOMPARE(system.login(privateUser(), SystemSettings::privateUserPassword()), 0);
    QCOMPARE(system.write({{DataSet::e_createUser, makeUser(kPowerUser, kPowerPassword, 99)}}, false),
             QList<int>{0});
}

void TestServiceLink::cleanup()
{
    // A failing test prints the last 8000 bytes of service output. The log and the events are
    // reset so that each test sees only what it caused itself.
    if (QTest::currentTestFailed())
        qWarning("%s", m_service.output().right(8000).constData());
    m_log = Log();
    m_events.clear();
}

void TestServiceLink::cleanupTestCase()
{
    // The curl manager is shut down before the service is stopped.
    CurlReqManager::shutdown();
    if (m_service.isRunning())
        m_service.stop();
}

bool TestServiceLink::connectLink(const QString &password)
{
    // Needs two logins: the power user's token for the link's credentials and the private user's
    // token for the system side. Any failed login, timeout or missing login info gives false
    // before setConnection is reached.
    Client user;
    Client system;
    if (user.login(kPowerUser, password) != 0
        || system.login(privateUser(), SystemSettings::privateUserPassword()) != 0)
        return false;
    LoginInfoHandler info;
    info.setHost(host());
    // 1 marks "no answer yet" until the result callback stores the error code.
    int error = 1;
    info.setResultCallback({[](void *out, int e) { *static_cast<int *>(out) = e; }, &error});
    info.requestLoginInfo();
    ServerLoginInfo serverInfo;
    if (!QTest::qWaitFor([&] { return error != 1; }, kWait) || error != 0 || !info.loginInfo(&serverInfo))
        return false;
    auto loginInfo = QSharedPointer<LoginInfo>::create();
    loginInfo->serverDescription = serverInfo.serverInfo;
    ServiceHandler::instance()->setConnection({kPowerUser, password, user.token()}, system.token(),
                                              loginInfo);
    return true;
}

// The first request runs the link's initialisation, which raises service
// up; then the request itself goes out with the page's credentials.
void TestServiceLink::firstQueuedRequestStartsTheLink()
{
    QVERIFY(connectLink(kPowerPassword));
    // setConnection alone does not make the link ready. The first queued request runs the
    // initialisation.
    QVERIFY(!ServiceHandler::instance()->isReady());
    SequentialStorageAccessHelper helper;
    helper.customData = hintsText(QStringLiteral("usermanage"));
    const auto read = helper.AuthAndReadAsync({kPowerUser, kPowerPassword}, {DataGet::RUALL, QString()},
                                              false, nullptr, QString(), true);
    // A status of 0 only means the read was queued. Its result arrives through the finished
    // delegate, which is attached afterwards and recorded under "users".
    QCOMPARE(read->status, 0);
    read->finishedDelegate.reset(new FinishedRecorder(&m_log, QStringLiteral("users")));
    QVERIFY(m_log.waitFor(QStringLiteral("users")));
    // value(0, -1) gives -1 on an empty list, so a missing event fails the comparison instead of
    // reading out of range.
    QCOMPARE(m_events.value(0, -1), int(ServiceHandler::ServiceUp));
    QVERIFY(ServiceHandler::instance()->isReady());
    const Finished *users = m_log.find(QStringLiteral("users"));
    QCOMPARE(users->status, 0);
    QStringList names;
    for (const pDataObj &record : users->records)
        names.append(record->value(UserData::e_user_name));
    QVERIFY2(names.contains(kPowerUser), qPrintable(names.join(QLatin1Char(' '))));
    // Exactly one session step carries End for this request.
    QCOMPARE(m_log.sessionsWith(QStringLiteral("End")).size(), 1);
    QVERIFY(queueIdle());
}

// Another client's write makes the keep-alive report changed data; the
// queue fetches the changes and asks the pages to refresh.
void TestServiceLink::anotherClientsWriteRaisesChangedData()
{
    QVERIFY(ServiceHandler::instance()->isReady());
    Client other;
    QCOMPARE(other.login(kPowerUser, kPowerPassword), 0);
    auto group = QSharedPointer<GroupData>::create();
    group->setValue(GroupData::e_group_name, QStringLiteral("lobby"));
    group->setValue(GroupData::e_DN, QStringLiteral("NULL"));
    QCOMPARE(other.write({{DataSet::e_write, group}}, true), QList<int>{0});

    // Waits first for the ServiceData event and then for the queue's End step. That step must
    // carry opt 255, the refresh-user-list hint set to True, and no session error hint.
    QVERIFY(QTest::qWaitFor([&] { return m_events.contains(ServiceHandler::ServiceData); }, kWait));
    QVERIFY(QTest::qWaitFor([&] { return !m_log.sessionsWith(QStringLiteral("End")).isEmpty(); }, kWait));
    const SessionRecord end = m_log.sessionsWith(QStringLiteral("End")).first();
    QCOMPARE(end.opt, QStringLiteral("255"));
    QCOMPARE(hintOf(end.customData, Hints::e_RefreshUserListHint), QStringLiteral("True"));
    QVERIFY(hintOf(end.customData, Hints::e_SessionErrorHint).isEmpty());
    QVERIFY(queueIdle());
}

void TestServiceLink::passwordChangedElsewhereRaisesAuthenticationChanged()
{
    QVERIFY(ServiceHandler::instance()->isReady());
    Client system;
    QCOMPARE(system.login(privateUser(), SystemSettings::privateUserPassword()), 0);
    // The private user rewrites the power user with a new password. Only the number of codes is
    // checked, not their value.
    QCOMPARE(system.write({{DataSet::e_write, makeUser(kPowerUser, kNewPassword, 99)}}, false).size(), 1);
    QVERIFY(QTest::qWaitFor([&] { return m_events.contains(ServiceHandler::ServiceAuthenticationChanged); }, kWait));
    // After AuthenticationChanged the link is no longer ready and holds no remote storage access,
    // so the next test has to connect again.
    QVERIFY(!ServiceHandler::instance()->isReady());
    QCOMPARE(ServiceHandler::instance()->remoteStorageAccess(), nullptr);
}

// With the new password the link starts again; once the service is gone,
// the keep-alives fail and the link reports the service down, once.
void TestServiceLink::stoppedServiceRaisesServiceDown()
{
    QVERIFY(connectLink(kNewPassword));
    int initStatus = 1;
    // Initialises the link directly instead of through a queued request. initStatus stays 1 until
    // the callback answers, and 0 means success.
    QCOMPARE(ServiceHandler::instance()->requestInit(
                 {[](void *out, int status) { *static_cast<int *>(out) = status; }, &initStatus}),
             0);
    QVERIFY(QTest::qWaitFor([&] { return initStatus != 1; }, kWait));
    QCOMPARE(initStatus, 0);
    QVERIFY(ServiceHandler::instance()->isReady());
    QVERIFY(m_events.contains(ServiceHandler::ServiceUp));
    // Cleared so that the ServiceDown count below covers only what follows the stop.
    m_events.clear();

    QCOMPARE(m_service.stop(), 0);
    QVERIFY(QTest::qWaitFor([&] { return m_events.contains(ServiceHandler::ServiceDown); }, kWait));
    QVERIFY(!ServiceHandler::instance()->isReady());
    // Keep-alives keep failing after the stop, yet ServiceDown is raised exactly once.
    QCOMPARE(int(m_events.count(ServiceHandler::ServiceDown)), 1);
    // The queue holds a block step from now on.
    QVERIFY(QTest::qWaitFor([&] { return !m_log.sessionsWith(QStringLiteral("Start")).isEmpty(); }, kWait));
    // The queue's Start step after the service is down carries opt 255.
    QCOMPARE(m_log.sessionsWith(QStringLiteral("Start")).first().opt, QStringLiteral("255"));
}

QTEST_GUILESS_MAIN(TestServiceLink)
#include "tst_servicelink.moc"
