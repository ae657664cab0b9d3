/*
 * Drives the service link and the sequential storage queue against a live service child process
 * started by ServiceChildFixture. Finished results reach the Log through registerMainHandler, and
 * the link's events reach m_events through EventRecorder. QtTest runs the private slots in
 * declaration order, and each one depends on what the earlier ones left behind. initTestCase
 * creates the power user through the private user, the first test brings the link up, and the
 * third changes that user's password behind the link's back. The last test reconnects with the new
 * password and then stops the service. cleanup clears the log and the event list after every test,
 * so each test sees only its own records.
 */
#include "tests/app/servicelink/QueueTestSupport.h"
#include "tests/app/ServiceChildFixture.h"

#include "app/servicelink/LoginInfo.h"
#include "app/servicelink/SequentialQueue.h"
#include "app/servicelink/SequentialStorageAccessHelper.h"
#include "app/servicelink/ServiceCertificateTrust.h"
#include "app/servicelink/ServiceCredentials.h"
#include "app/servicelink/ServiceHandler.h"

#include "common/SystemSettings.h"
#include "model/GroupData.h"
#include "model/StatusCodes.h"
#include "model/UserData.h"
#include "restclient/CurlReqManager.h"
#include "restclient/LoginInfoHandler.h"
#include "storage/LocalStorage.h"


#include <memory>

using namespace QueueTest;
using AccessCtx = DataStorageAccess::AccessCtx;
using Hints = StorageAccessHelper::SessionCustomData;

namespace {
// Passed to ServiceChildFixture::start in initTestCase.
constexpr int kKeepAlive = 200;
constexpr int kWait = ServiceChildFixture::kWait;
const QString kPowerUser = QStringLiteral("chief");
const QString kPowerPassword = QStringLiteral("Ch1efPw9");
const QString kNewPassword = QStringLiteral("N3wChiefPw");

// Name of the local private user; with SystemSettings::privateUserPassword it logs in the
// ServiceClient that creates the power user and later rewrites its password.
QString privateUser() { return QString::fromLatin1(LocalStorage::kPrivateUserName); }

class EventRecorder : public ServiceHandler::EventDelegate
{
public:
    explicit EventRecorder(QList<int> *events) : m_events(events) {}
    // Appends every event in arrival order with no filtering, so tests check the list with
    // contains, count or value.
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
    // Logs the link in as the power user with the given password through the support helper; the
    // last test passes kNewPassword after the password change.
    static bool connectLink(const QString &password) { return connectServiceLink(kPowerUser, password); }
    static bool queueIdle()
    {
        // Polls the queue singleton until it is idle, giving up after kWait.
        return QTest::qWaitFor([] { return __SequentialStorageAccessHelper::SequentialQueue::instance().isIdle(); }, kWait);
    }

    ServiceChildFixture m_service;
    Log m_log;
    QList<int> m_events;
};

void TestServiceLink::initTestCase()
{
    // On failure the message is the child's captured output.
    QVERIFY2(m_service.start(kKeepAlive), m_service.process().output().constData());
    QVERIFY(ServiceHandler::isRemoteMode());
    // The link must target the port the child actually listens on.
    QCOMPARE(ServiceHandler::daemonPort(), int(m_service.port()));
    // The client trusts the certificate the ini names.
    QVERIFY(ServiceCertificateTrust::install());

    registerMainHandler(&m_log);
    ServiceHandler::instance()->addEventDelegate(new EventRecorder(&m_events));

    ServiceClient system;
    // login returns 0 on success; the power user is then created with one createUser item, whose
    // single code must be 0.
    QCOMPARE(system.login(privateUser(), SystemSettings::privateUserPassword()), 0);
    QCOMPARE(system.write({{DataSet::e_createUser, ServiceClient::user(kPowerUser, kPowerPassword, 99)}}, false),
             QList<int>{0});
}

void TestServiceLink::cleanup()
{
    // Only after a failed test are the last 8000 bytes of the child's output printed.
    if (QTest::currentTestFailed())
        qWarning("%s", m_service.process().output().right(8000).constData());
    // cleanup runs after each test, so later waits on the log or events cannot match records left
    // by an earlier test.
    m_log = Log();
    m_events.clear();
}

void TestServiceLink::cleanupTestCase()
{
    // The curl manager shuts down first; the child is stopped only if it still runs, since
    // stoppedServiceRaisesServiceDown normally stops it.
    CurlReqManager::shutdown();
    if (m_service.process().isRunning())
        m_service.process().stop();
}

// The first request runs the link's initialisation, which raises service
// up; then the request itself goes out with the page's credentials.
void TestServiceLink::firstQueuedRequestStartsTheLink()
{
    QVERIFY(connectLink(kPowerPassword));
    // Setting up the connection does not make the link ready; the first queued request runs its
    // initialisation.
    QVERIFY(!ServiceHandler::instance()->isReady());
    SequentialStorageAccessHelper helper;
    helper.customData = hintsText(QStringLiteral("usermanage"));
    const auto read = helper.AuthAndReadAsync({kPowerUser, kPowerPassword}, {DataGet::RUALL, QString()},
                                              false, nullptr, QString(), true);
    QCOMPARE(read->status, 0);
    // The delegate is attached only after status 0 confirms the request was accepted; the result
    // is logged under "users".
    read->finishedDelegate.reset(new FinishedRecorder(&m_log, QStringLiteral("users")));
    QVERIFY(m_log.waitFor(QStringLiteral("users")));
    // value(0, -1) yields -1 when no event arrived, so the comparison fails instead of indexing
    // past the end; ServiceUp must be the first event.
    QCOMPARE(m_events.value(0, -1), int(ServiceHandler::ServiceUp));
    QVERIFY(ServiceHandler::instance()->isReady());
    const Finished *users = m_log.find(QStringLiteral("users"));
    QCOMPARE(users->status, 0);
    QStringList names;
    for (const pDataObj &record : users->records)
        names.append(record->value(UserData::e_user_name));
    QVERIFY2(names.contains(kPowerUser), qPrintable(names.join(QLatin1Char(' '))));
    // Exactly one End session is expected, the one for this read.
    QCOMPARE(m_log.sessionsWith(QStringLiteral("End")).size(), 1);
    QVERIFY(queueIdle());
}

// Another client's write makes the keep-alive report changed data; the
// queue fetches the changes and asks the pages to refresh.
void TestServiceLink::anotherClientsWriteRaisesChangedData()
{
    QVERIFY(ServiceHandler::instance()->isReady());
    ServiceClient other;
    QCOMPARE(other.login(kPowerUser, kPowerPassword), 0);
    auto group = QSharedPointer<GroupData>::create();
    group->setValue(GroupData::e_group_name, QStringLiteral("lobby"));
    group->setValue(GroupData::e_DN, QStringLiteral("NULL"));
    // The other client's write returns one code per item, here a single 0.
    QCOMPARE(other.write({{DataSet::e_write, group}}, true), QList<int>{0});

    // The link raises ServiceData when the keep-alive reports the change; the refresh session's
    // End follows.
    QVERIFY(QTest::qWaitFor([&] { return m_events.contains(ServiceHandler::ServiceData); }, kWait));
    QVERIFY(QTest::qWaitFor([&] { return !m_log.sessionsWith(QStringLiteral("End")).isEmpty(); }, kWait));
    const SessionRecord end = m_log.sessionsWith(QStringLiteral("End")).first();
    QCOMPARE(end.opt, QStringLiteral("255"));
    QCOMPARE(hintOf(end.customData, Hints::e_RefreshUserListHint), QStringLiteral("True"));
    QVERIFY(hintOf(end.customData, Hints::e_SessionErrorHint).isEmpty());
    QVERIFY(queueIdle());
}

// A ServiceClient logged in as the private user rewrites the power user's password to
// kNewPassword. The link still holds the old password, so it raises authentication changed, stops
// being ready, and drops its remote storage access.
void TestServiceLink::passwordChangedElsewhereRaisesAuthenticationChanged()
{
    QVERIFY(ServiceHandler::instance()->isReady());
    ServiceClient system;
    QCOMPARE(system.login(privateUser(), SystemSettings::privateUserPassword()), 0);
    // Only the count of codes is checked here, not their values.
    QCOMPARE(system.write({{DataSet::e_write, ServiceClient::user(kPowerUser, kNewPassword, 99)}}, false).size(), 1);
    QVERIFY(QTest::qWaitFor([&] { return m_events.contains(ServiceHandler::ServiceAuthenticationChanged); }, kWait));
    QVERIFY(!ServiceHandler::instance()->isReady());
    QCOMPARE(ServiceHandler::instance()->remoteStorageAccess(), nullptr);
}

// With the new password the link starts again; once the service is gone,
// the keep-alives fail and the link reports the service down, once.
void TestServiceLink::stoppedServiceRaisesServiceDown()
{
    QVERIFY(connectLink(kNewPassword));
    // 1 serves as a marker because the callback stores the status, and 0 means success.
    int initStatus = 1;
    // requestInit returns 0 when it takes the request; the callback pair is a function and the out
    // pointer it writes through.
    QCOMPARE(ServiceHandler::instance()->requestInit(
                 {[](void *out, int status) { *static_cast<int *>(out) = status; }, &initStatus}),
             0);
    QVERIFY(QTest::qWaitFor([&] { return initStatus != 1; }, kWait));
    QCOMPARE(initStatus, 0);
    QVERIFY(ServiceHandler::instance()->isReady());
    QVERIFY(m_events.contains(ServiceHandler::ServiceUp));
    // Cleared so that only events after the service stops are counted.
    m_events.clear();

    QCOMPARE(m_service.process().stop(), 0);
    QVERIFY(QTest::qWaitFor([&] { return m_events.contains(ServiceHandler::ServiceDown); }, kWait));
    QVERIFY(!ServiceHandler::instance()->isReady());
    // Keep-alives keep failing after the service is gone, yet ServiceDown must arrive exactly
    // once.
    QCOMPARE(int(m_events.count(ServiceHandler::ServiceDown)), 1);
    // The queue holds a block step from now on.
    QVERIFY(QTest::qWaitFor([&] { return !m_log.sessionsWith(QStringLiteral("Start")).isEmpty(); }, kWait));
    QCOMPARE(m_log.sessionsWith(QStringLiteral("Start")).first().opt, QStringLiteral("255"));
}

QTEST_GUILESS_MAIN(TestServiceLink)
#include "tst_servicelink.moc"
