/*
 * Exercises the sequential storage queue in service mode against a ScriptedHttpsServer whose
 * responder forwards every request to FakeService. Each test steers the fake by changing its
 * fields and reads back what the client sent through requestsTo. Results arrive through track,
 * which attaches a FinishedRecorder to an accepted request. Link events arrive through
 * EventRecorder, which also records the keep-alive count when the service goes down. The slots run
 * in declaration order and share the link's state: the first runs before connectLink so no server
 * description exists, the next brings the link up, and later ones rely on it staying ready until
 * the last few take it down, refuse it and fail its reset.
 */
#include "tests/app/servicelink/QueueTestSupport.h"

#include "app/servicelink/LoginInfo.h"
#include "app/servicelink/SequentialQueue.h"
#include "app/servicelink/SequentialStorageAccessHelper.h"
#include "app/servicelink/ServiceCredentials.h"
#include "app/servicelink/ServiceHandler.h"

#include "common/ConfigHandler.h"
#include "common/SystemSettings.h"
#include "model/DataSetXml.h"
#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/StatusCodes.h"
#include "model/SystemInfo.h"
#include "model/UserData.h"
#include "restclient/CurlReqManager.h"
#include "restclient/RESTfulAccessCtx.h"
#include "restclient/RemoteStorageAccess.h"
#include "storage/LocalStorage.h"
#include "tests/support/ScriptedHttpsServer.h"
#include "tests/support/TempEnvironment.h"
#include "tests/support/TestCertificate.h"

#include <QTemporaryDir>

#include <memory>

using namespace QueueTest;
using pAsyncResult = StorageAccessHelper::pAsyncResult;
using Hints = StorageAccessHelper::SessionCustomData;
using Script = ScriptedHttpsServer::Script;
using Request = ScriptedHttpsServer::Request;

namespace {
// The power user's credentials, used both as the link's login and as the credentials the pages
// pass with their own requests.
const UserCredentialPair kPower{QStringLiteral("chief"), QStringLiteral("Ch1efPw9")};
// The session token goes to setConnection for the link's own requests such as the reset;
// kPrivateToken is what queued data requests carry. firstRequestInitialisesTheLink checks that
// each token lands on the right request.
const QString kSessionToken = QStringLiteral("sp_{session}");
const QString kPrivateToken = QStringLiteral("sp_{private}");
// Written to the config as DaemonKeepAliveInterval in initTestCase.
constexpr int kKeepAlive = 100;

// Builds a Reply script with the given HTTP status and optional body; every answer FakeService
// gives is made here.
Script reply(int status, const QByteArray &body = QByteArray())
{
    return {ScriptedHttpsServer::Behaviour::Reply, status, body, 0, 1};
}

QByteArray pathOf(const Request &request)
{
    // Drops the query string so paths can be compared by suffix; a target without '?' comes back
    // whole, since split then yields a single part.
    return request.target.split('?').first();
}

QByteArray basic(const QString &user, const QString &password)
{
    // The expected Authorization value: "Basic " followed by the Base64 of the UTF-8 text
    // "user:password", compared byte for byte with the header the client sent.
    return "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
}

pDataObj makeDevice(int n)
{
    // Each device gets the address 10.0.0.n, so makeDevice(0) to makeDevice(69) give 70 distinct
    // records for the batched-write tests.
    auto device = QSharedPointer<DeviceData>::create();
    device->setValue(DeviceData::e_ip, QStringLiteral("10.0.0.%1").arg(n));
    device->setValue(DeviceData::e_DN, QStringLiteral("NULL"));
    return device;
}

// A stand-in for the service: the keep-alive session, reads of the shared
// data, and writes answered item by item (the n-th write request with a
// status of the test's choice).
struct FakeService
{
    // The answer to a POST of Action=Reset, which is the link's initialisation;
    // failedInitialisationEndsTheWaitingItem sets it to 502.
    Script reset = reply(200);
    // The answer to every other POST to DiffData once failingKeepAlives is used up; the
    // data-change and refused keep-alive tests swap it.
    Script status = reply(200, "Count=0&Dirty=False");
    // Status keep-alives that still fail (502) before `status` applies again.
    int failingKeepAlives = 0;
    // Maps the index of a write request, counted from 0 by writes, to a status returned instead of
    // echoing the items; for example {1, 409} refuses only the second request.
    QHash<int, int> writeStatus;
    // Tests reset this to 0 before setting writeStatus, so the indexes match their own requests.
    int writes = 0;
    // Counts every status keep-alive, answered or failed, but neither resets nor DiffData reads;
    // tests compare it before and after to wait for whole rounds.
    int keepAlives = 0;

    // Routes by path suffix and method. On DiffData, a GET is the fetch of changes and gets an
    // empty data set, the reset body gets reset, and anything else is a keep-alive. On other
    // paths, a GET is a read answered with one group named lobby, and any other method counts as a
    // write.
    Script answer(const Request &request)
    {
        const QByteArray path = pathOf(request);
        if (path.endsWith("/DiffData")) {
            if (request.method == "GET")
                return reply(200, dataSetXml({}));
            if (request.body == "Action=Reset")
                return reset;
            // Counted before the failure check, so failed keep-alives show in the count as well.
            ++keepAlives;
            if (failingKeepAlives > 0) {
                --failingKeepAlives;
                return reply(502);
            }
            return status;
        }
        if (request.method == "GET") {
            auto group = QSharedPointer<GroupData>::create();
            group->setValue(GroupData::e_group_name, QStringLiteral("lobby"));
            QByteArray xml;
            dataObjListToDataObjXML(DataObjList{group}, nullptr, xml);
            return reply(200, xml);
        }
        // Post-increment: the first write sees n == 0 and leaves writes at 1.
        const int n = writes++;
        if (writeStatus.contains(n))
            return reply(writeStatus.value(n));
        DataSetItemList items;
        // Writes echo their items back as a data set; a body that does not parse gets 500.
        if (dataObjXMLtoDataObjList(request.body, items) != 0)
            return reply(500);
        return reply(200, dataSetXml(items));
    }

    static QByteArray dataSetXml(const DataSetItemList &items)
    {
        QByteArray xml;
        // One code 0 per item, so a request succeeds for every record unless writeStatus overrides
        // the whole request.
        const QList<int> codes(items.size(), 0);
        dataObjListToDataObjXML(items, &codes, xml);
        return xml;
    }
};

// The service link's events in order.
class EventRecorder : public ServiceHandler::EventDelegate
{
public:
    explicit EventRecorder(QList<int> *events, std::function<void()> onDown)
        : m_events(events), m_onDown(std::move(onDown))
    {
    }
    void onEvent(ServiceHandler *, int event) override
    {
        // The event is recorded before onDown runs, so m_keepAlivesAtDown is taken when the down
        // event arrives.
        m_events->append(event);
        if (event == ServiceHandler::ServiceDown && m_onDown)
            m_onDown();
    }

private:
    QList<int> *m_events;
    std::function<void()> m_onDown;
};
}

// The storage queue in service mode over a scripted service: the link's
// initialisation first, batched writes, the keep-alive events and the queue
// steps they cause.
class TestServiceQueue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void initialisationThatCannotBeSentDoesNotHang();
    void firstRequestInitialisesTheLink();
    void requestWithoutCredentialsRunsAsPrivateUser();
    void batchedWriteFinishesOnceWithEveryCode();
    void codesComeInItemOrder();
    void aRecordSentTwiceGetsEachAnswerInItsPlace();
    void writeTimeoutHint_data();
    void writeTimeoutHint();
    void changedDataQueuesARefresh();
    void lostKeepAlivesAreTolerated();
    void serviceDownHoldsTheQueueUntilUp();
    void refusedKeepAliveIsAuthenticationChange();
    void failedInitialisationEndsTheWaitingItem();

private:
    static bool track(const pAsyncResult &result, Log *log, const QString &name)
    {
        // A null result or a nonzero status means the request was not accepted; no delegate is
        // attached and the caller's QVERIFY fails.
        if (!result || result->status != 0)
            return false;
        // The recorder logs the finished result under name, which Log::waitFor and find look up.
        result->finishedDelegate.reset(new FinishedRecorder(log, name));
        return true;
    }
    // Returns requests whose path ends with pathEnd, starting at index from in the server's log;
    // tests pass the log size taken before their request to skip earlier tests' traffic.
    QList<Request> requestsTo(const QByteArray &pathEnd, int from = 0) const
    {
        QList<Request> out;
        const QList<Request> all = m_server->requests();
        for (int i = from; i < all.size(); ++i) {
            if (pathOf(all.at(i)).endsWith(pathEnd))
                out.append(all.at(i));
        }
        return out;
    }
    void connectLink();

    std::unique_ptr<TempEnvironment> m_env;
    QTemporaryDir m_dir;
    TestCertificate m_certificate;
    std::unique_ptr<ScriptedHttpsServer> m_server;
    FakeService m_service;
    Log m_log;
    QList<int> m_events;
    // -1 until a ServiceDown event arrives; serviceDownHoldsTheQueueUntilUp resets it before
    // waiting.
    int m_keepAlivesAtDown = -1;
};

void TestServiceQueue::initTestCase()
{
    m_env = std::make_unique<TempEnvironment>();
    QVERIFY(m_env->isValid() && m_dir.isValid());
    QVERIFY(m_certificate.generate(m_dir.path()));
    ConfigHandler::setProgramFolder(m_dir.path());
    m_server = std::make_unique<ScriptedHttpsServer>();
    QVERIFY(m_server->start(m_certificate.certFile(), m_certificate.keyFile()));
    // The responder reads m_service on each request, so a test that changes its fields changes the
    // very next answers.
    m_server->setResponder([this](const Request &request) { return m_service.answer(request); });

    // The client trusts the certificate the ini names, and nothing else.
    ConfigHandler *config = ConfigHandler::instance();
    QVERIFY(config->setValue(ConfigHandlerKey::DaemonExecutionEnable, QStringLiteral("True")));
    QVERIFY(config->setValue(ConfigHandlerKey::DaemonHost, QStringLiteral("127.0.0.1")));
    QVERIFY(config->setValue(ConfigHandlerKey::DaemonPort, QString::number(m_server->serverPort())));
    QVERIFY(config->setValue(ConfigHandlerKey::DaemonKeepAliveInterval, QString::number(kKeepAlive)));
    QVERIFY(config->setValue(ConfigHandlerKey::sslCertFile, m_certificate.certFile()));
    CurlReqManager::setCaFile(QString());
    QVERIFY(ServiceHandler::isRemoteMode());

    registerMainHandler(&m_log);
    // Registered once for the whole run; with no cleanup slot, tests clear m_events themselves
    // when they need a fresh list.
    ServiceHandler::instance()->addEventDelegate(new EventRecorder(&m_events, [this] {
        m_keepAlivesAtDown = m_service.keepAlives;
    }));
}

void TestServiceQueue::cleanupTestCase()
{
    CurlReqManager::shutdown();
}

void TestServiceQueue::connectLink()
{
    SystemInfo info;
    info.setValue(SystemInfo::e_Version, QStringLiteral("1.0"));
    auto loginInfo = QSharedPointer<LoginInfo>::create();
    // The login's server description is a SystemInfo text with version 1.0; the first test shows
    // that without one the link cannot start.
    loginInfo->serverDescription = info.toString(true);
    // Link requests authenticate as the power user with the session token, while the private token
    // is handed over for the queue's data requests.
    ServiceHandler::instance()->setConnection({kPower.userName, kPower.credential, kSessionToken},
                                              kPrivateToken, loginInfo);
}

// Without the login's server description the link cannot start: each
// waiting request ends with that status and nothing is sent.
void TestServiceQueue::initialisationThatCannotBeSentDoesNotHang()
{
    // Runs before any connectLink, so the link has no login information at all.
    SequentialStorageAccessHelper helper;
    QVERIFY(track(helper.AuthAndReadAsync(kPower, {DataGet::RALL, QString()}, true, nullptr, QString(), true),
                  &m_log, QStringLiteral("first")));
    QVERIFY(track(helper.readPowerUser(), &m_log, QStringLiteral("second")));
    QVERIFY(m_log.waitFor(QStringLiteral("second")));
    QCOMPARE(m_log.find(QStringLiteral("first"))->status, int(StorageStatus::Failed));
    QCOMPARE(m_log.find(QStringLiteral("second"))->status, int(StorageStatus::Failed));
    // No request reaches the server and no event is raised; both items simply end with Failed.
    QVERIFY(m_server->requests().isEmpty());
    QVERIFY(m_events.isEmpty());
    QVERIFY(QTest::qWaitFor([] { return __SequentialStorageAccessHelper::SequentialQueue::instance().isIdle(); }));
    m_log = Log();
}

void TestServiceQueue::firstRequestInitialisesTheLink()
{
    connectLink();
    // Setting the connection alone does not make the link ready; the queued read below triggers
    // the reset.
    QVERIFY(!ServiceHandler::instance()->isReady());
    SequentialStorageAccessHelper helper;
    helper.customData = hintsText(QStringLiteral("devicelistmanager"));
    QVERIFY(track(helper.AuthAndReadAsync(kPower, {DataGet::RALL, QString()}, true, nullptr, QString(), true),
                  &m_log, QStringLiteral("read")));
    QVERIFY(m_log.waitFor(QStringLiteral("read")));
    // Exactly one event, ServiceUp, raised by the successful reset.
    QCOMPARE(m_events, QList<int>{ServiceHandler::ServiceUp});
    QVERIFY(ServiceHandler::instance()->isReady());
    const Finished *read = m_log.find(QStringLiteral("read"));
    QCOMPARE(read->status, 0);
    // One record: the single lobby group the fake answers every read with.
    QCOMPARE(read->records.size(), 1);
    QCOMPARE(read->records.first()->value(GroupData::e_group_name), QStringLiteral("lobby"));

    // The reset went first, with the login's credentials and session token.
    const QList<Request> all = m_server->requests();
    QCOMPARE(all.first().body, QByteArray("Action=Reset"));
    QCOMPARE(all.first().header("Authorization"), basic(kPower.userName, kPower.credential));
    QCOMPARE(all.first().header("token"), kSessionToken.toUtf8());
    // The read carries the page's credentials and the private user's token.
    const QList<Request> reads = requestsTo("/AccessData");
    QCOMPARE(reads.size(), 1);
    QCOMPARE(reads.first().header("Authorization"), basic(kPower.userName, kPower.credential));
    QCOMPARE(reads.first().header("token"), kPrivateToken.toUtf8());

    const QList<SessionRecord> starts = m_log.sessionsWith(QStringLiteral("Start"));
    const QList<SessionRecord> ends = m_log.sessionsWith(QStringLiteral("End"));
    QCOMPARE(starts.size(), 1);
    QCOMPARE(ends.size(), 1);
    QVERIFY(starts.first().publicBased);
    QCOMPARE(hintOf(ends.first().customData, Hints::e_SourceHint), QStringLiteral("devicelistmanager"));
    QVERIFY(hintOf(ends.first().customData, Hints::e_SessionErrorHint).isEmpty());
    m_log = Log();
}

void TestServiceQueue::requestWithoutCredentialsRunsAsPrivateUser()
{
    SequentialStorageAccessHelper helper;
    // Requests logged so far are skipped, so the check below sees only this deletion.
    const int from = int(m_server->requests().size());
    QVERIFY(track(helper.deleteUser(QStringLiteral("visitor")), &m_log, QStringLiteral("delete")));
    QVERIFY(m_log.waitFor(QStringLiteral("delete")));
    QCOMPARE(m_log.find(QStringLiteral("delete"))->status, 0);
    QCOMPARE(m_log.find(QStringLiteral("delete"))->codes, QList<int>{0});
    const QList<Request> deletions = requestsTo("/UserData", from);
    QCOMPARE(deletions.size(), 1);
    // The deletion carries no credentials of its own, so it goes out as the private user with its
    // system password, yet still with the private token.
    QCOMPARE(deletions.first().header("Authorization"),
             basic(QString::fromLatin1(LocalStorage::kPrivateUserName), SystemSettings::privateUserPassword()));
    QCOMPARE(deletions.first().header("token"), kPrivateToken.toUtf8());
    // dataCount is the number of items in the session, here the one deleted user.
    QCOMPARE(m_log.sessionsWith(QStringLiteral("Start")).first().dataCount, QStringLiteral("1"));
    m_log = Log();
}

// 70 items go out in three requests; the second is refused with 409.
void TestServiceQueue::batchedWriteFinishesOnceWithEveryCode()
{
    m_service.writes = 0;
    m_service.writeStatus = {{1, 409}};
    DataSetItemList items;
    for (int i = 0; i < 70; ++i)
        items.append({DataSet::e_write, makeDevice(i)});
    SequentialStorageAccessHelper helper;
    helper.customData = hintsText(QStringLiteral("devicelistmanage"));
    QVERIFY(track(helper.AuthAndWriteAsync(kPower, items, true, QString(), true), &m_log,
                  QStringLiteral("write")));
    QVERIFY(m_log.waitFor(QStringLiteral("write")));
    QVERIFY(QTest::qWaitFor([] { return __SequentialStorageAccessHelper::SequentialQueue::instance().isIdle(); }));
    QCOMPARE(m_service.writes, 3);
    QCOMPARE(m_log.finishedCount(QStringLiteral("write")), 1);

    const Finished *write = m_log.find(QStringLiteral("write"));
    QCOMPARE(write->status, int(StorageStatus::Conflict));
    // 70 items split into 32, 32 and 6; the refused second request marks its 32 items Conflict,
    // and the write's overall status becomes that conflict.
    QList<int> expected = QList<int>(32, 0) + QList<int>(32, int(StorageStatus::Conflict)) + QList<int>(6, 0);
    QCOMPARE(write->codes, expected);
    const QList<SessionRecord> ends = m_log.sessionsWith(QStringLiteral("End"));
    QCOMPARE(ends.size(), 1);
    // Some items failed, so the End session carries the error hint.
    QCOMPARE(hintOf(ends.first().customData, Hints::e_SessionErrorHint), QStringLiteral("True"));
    QCOMPARE(m_log.sessionsWith(QStringLiteral("Start")).first().dataCount, QStringLiteral("70"));
    m_service.writeStatus.clear();
    m_log = Log();
}

// The users of a write go out first, in a request of their own: their
// refusal still lands at the user's place among the items.
void TestServiceQueue::codesComeInItemOrder()
{
    m_service.writes = 0;
    // Index 0 is the users' request, since users go out first; the two devices follow in request
    // 1.
    m_service.writeStatus = {{0, 403}};
    auto user = QSharedPointer<UserData>::create();
    user->setValue(UserData::e_user_name, QStringLiteral("visitor"));
    user->setValue(UserData::e_credential, QStringLiteral("Vis1torPass"));
    const DataSetItemList items{{DataSet::e_write, makeDevice(1)},
                                {DataSet::e_createUser, user},
                                {DataSet::e_write, makeDevice(2)}};
    SequentialStorageAccessHelper helper;
    helper.customData = hintsText(QStringLiteral("usermanage"));
    QVERIFY(track(helper.AuthAndWriteAsync(kPower, items, true, QString(), true), &m_log, QStringLiteral("mixed")));
    QVERIFY(m_log.waitFor(QStringLiteral("mixed")));
    QCOMPARE(m_service.writes, 2);
    const Finished *write = m_log.find(QStringLiteral("mixed"));
    // Codes follow item positions: the refused user sits at index 1, between the two successful
    // devices.
    QCOMPARE(write->codes, (QList<int>{0, int(StorageStatus::Forbidden), 0}));
    QCOMPARE(write->status, int(StorageStatus::Forbidden));
    m_service.writeStatus.clear();
    QVERIFY(QTest::qWaitFor([] { return __SequentialStorageAccessHelper::SequentialQueue::instance().isIdle(); }));
    m_log = Log();
}

// The same record in the first request of a batched write and in the
// refused second: the answers land in item order, not the other way round.
void TestServiceQueue::aRecordSentTwiceGetsEachAnswerInItsPlace()
{
    m_service.writes = 0;
    m_service.writeStatus = {{1, 409}};
    DataSetItemList items;
    for (int i = 0; i < 40; ++i)
        items.append({DataSet::e_write, makeDevice(i)});
    // The 41st item is the first item again, the same record sent twice.
    items.append(items.first());
    SequentialStorageAccessHelper helper;
    helper.customData = hintsText(QStringLiteral("devicelistmanage"));
    QVERIFY(track(helper.AuthAndWriteAsync(kPower, items, true, QString(), true), &m_log,
                  QStringLiteral("twice")));
    QVERIFY(m_log.waitFor(QStringLiteral("twice")));
    QVERIFY(QTest::qWaitFor([] { return __SequentialStorageAccessHelper::SequentialQueue::instance().isIdle(); }));
    // 41 items make two requests: 32 answered with 0, then 9 refused with 409, including the copy
    // at index 40, which is why the last code is Conflict.
    QCOMPARE(m_service.writes, 2);
    const QList<int> codes = m_log.find(QStringLiteral("twice"))->codes;
    QCOMPARE(codes.size(), 41);
    QCOMPARE(codes.first(), 0);
    QCOMPARE(codes.last(), int(StorageStatus::Conflict));
    m_service.writeStatus.clear();
    m_log = Log();
}

void TestServiceQueue::writeTimeoutHint_data()
{
    QTest::addColumn<QString>("hint");
    QTest::addColumn<int>("timeout");
    // Rows pair the hint text with the timeout expected on the request: no hint gives 10000, a
    // number is taken as is, and text that is not a number falls back to 10000.
    QTest::newRow("absent") << QString() << 10000;
    QTest::newRow("ten minutes") << "600000" << 600000;
    QTest::newRow("no number means the default") << "soon" << 10000;
}

void TestServiceQueue::writeTimeoutHint()
{
    QFETCH(QString, hint);
    SequentialStorageAccessHelper helper;
    // The third argument of hintsText carries the row's write timeout hint.
    helper.customData = hintsText(QStringLiteral("usermanage"), false, hint);
    QVERIFY(track(helper.AuthAndWriteAsync(kPower, {{DataSet::e_write, makeDevice(1)}}, true, QString(), true),
                  &m_log, QStringLiteral("write")));
    QVERIFY(m_log.waitFor(QStringLiteral("write")));
    QCOMPARE(m_log.find(QStringLiteral("write"))->status, 0);
    const auto *access = ServiceHandler::instance()->remoteStorageAccess();
    QVERIFY(access);
    // The timeout is read from the remote access's request context after the write and compared
    // with the row's timeout column.
    QTEST(access->restfulCtx()->request().timeout, "timeout");
    m_log = Log();
}

// A dirty keep-alive becomes a queued fetch of the changes whose session
// records ask the pages to refresh users and, with a positive count, devices.
void TestServiceQueue::changedDataQueuesARefresh()
{
    m_events.clear();
    const int from = int(m_server->requests().size());
    // A dirty status with Count=3 makes the next keep-alives report changed data until the refresh
    // session ends.
    m_service.status = reply(200, "Count=3&Dirty=True");
    QVERIFY(QTest::qWaitFor([&] { return !m_log.sessionsWith(QStringLiteral("End")).isEmpty(); }, 15000));
    // Restored so that later keep-alives report clean data and queue no further fetches.
    m_service.status = reply(200, "Count=0&Dirty=False");
    QVERIFY(m_events.contains(ServiceHandler::ServiceData));
    // The count comes from the Count field of the keep-alive answer.
    QCOMPARE(ServiceHandler::instance()->serviceDataCount(), 3);

    const SessionRecord end = m_log.sessionsWith(QStringLiteral("End")).first();
    QCOMPARE(end.opt, QStringLiteral("255"));
    QCOMPARE(hintOf(end.customData, Hints::e_SourceHint), QStringLiteral("ServiceDataDelegate"));
    QCOMPARE(hintOf(end.customData, Hints::e_RefreshUserListHint), QStringLiteral("True"));
    QCOMPARE(hintOf(end.customData, Hints::e_RefreshDeviceListHint), QStringLiteral("True"));
    bool fetched = false;
    for (const Request &request : requestsTo("/DiffData", from))
        fetched = fetched || request.method == "GET";
    QVERIFY(fetched);
    QVERIFY(QTest::qWaitFor([] { return __SequentialStorageAccessHelper::SequentialQueue::instance().isIdle(); }));
    m_log = Log();
}

void TestServiceQueue::lostKeepAlivesAreTolerated()
{
    m_events.clear();
    // One failure fewer than the tolerance, so readiness must survive.
    m_service.failingKeepAlives = ServiceHandler::kKeepAliveTolerance - 1;
    const int before = m_service.keepAlives;
    // Two answered keep-alives after the failures.
    QVERIFY(QTest::qWaitFor([&] { return m_service.keepAlives >= before + ServiceHandler::kKeepAliveTolerance + 2; }));
    QVERIFY(!m_events.contains(ServiceHandler::ServiceDown));
    QVERIFY(ServiceHandler::instance()->isReady());
    QVERIFY(QTest::qWaitFor([] { return __SequentialStorageAccessHelper::SequentialQueue::instance().isIdle(); }));
    m_log = Log();
}

// Keep-alives that get no answer end the link's readiness after the
// tolerance; the queue then holds a block step until the service is up.
void TestServiceQueue::serviceDownHoldsTheQueueUntilUp()
{
    QVERIFY(QTest::qWaitFor([] { return __SequentialStorageAccessHelper::SequentialQueue::instance().isIdle(); }));
    m_log = Log();
    m_events.clear();
    m_keepAlivesAtDown = -1;
    const int before = m_service.keepAlives;
    // Large enough that keep-alives keep failing for the rest of this test, until it sets the
    // value back to 0.
    m_service.failingKeepAlives = 1000000;
    QVERIFY(QTest::qWaitFor([&] { return m_events.contains(ServiceHandler::ServiceDown); }));
    // At least the tolerance's worth of keep-alives passed between the start of failing and the
    // down event.
    QVERIFY(m_keepAlivesAtDown - before >= ServiceHandler::kKeepAliveTolerance);
    QVERIFY(!ServiceHandler::instance()->isReady());
    QCOMPARE(ServiceHandler::instance()->remoteStorageAccess(), nullptr);

    // The block step opens its session and holds the queue.
    QVERIFY(QTest::qWaitFor([&] { return !m_log.sessionsWith(QStringLiteral("Start")).isEmpty(); }));
    const SessionRecord block = m_log.sessionsWith(QStringLiteral("Start")).first();
    QCOMPARE(block.opt, QStringLiteral("255"));
    QCOMPARE(block.customData, QStringLiteral("SourceHint=ServiceDataDelegate"));
    QVERIFY(__SequentialStorageAccessHelper::SequentialQueue::instance().isBusy());
    SequentialStorageAccessHelper helper;
    // Accepted, but the block step keeps it from running until the service is up.
    QVERIFY(track(helper.AuthAndReadAsync(kPower, {DataGet::RALL, QString()}, true, nullptr, QString(), true),
                  &m_log, QStringLiteral("held")));

    // Later failures raise nothing more.
    const int downs = int(m_events.count(ServiceHandler::ServiceDown));
    const int now = m_service.keepAlives;
    // Two more keep-alive rounds, both failing, during which no second ServiceDown may arrive.
    QVERIFY(QTest::qWaitFor([&] { return m_service.keepAlives >= now + 2; }));
    QCOMPARE(int(m_events.count(ServiceHandler::ServiceDown)), downs);
    QVERIFY(m_log.find(QStringLiteral("held")) == nullptr);

    // The service answers again: a new reset raises service up, which
    // releases the block step; the held read then runs.
    m_service.failingKeepAlives = 0;
    // An empty callback is allowed; 0 means the init request was taken, and the fake now answers
    // the reset with 200.
    QCOMPARE(ServiceHandler::instance()->requestInit({}), 0);
    QVERIFY(m_log.waitFor(QStringLiteral("held")));
    QCOMPARE(m_log.find(QStringLiteral("held"))->status, 0);
    QVERIFY(m_events.contains(ServiceHandler::ServiceUp));
    // The block step's End session, closed once ServiceUp releases it.
    QCOMPARE(m_log.sessionsWith(QStringLiteral("End")).first().opt, QStringLiteral("255"));
    QVERIFY(QTest::qWaitFor([] { return __SequentialStorageAccessHelper::SequentialQueue::instance().isIdle(); }));
    m_log = Log();
}

void TestServiceQueue::refusedKeepAliveIsAuthenticationChange()
{
    m_events.clear();
    // Every keep-alive is now refused with 401; this stays in effect for the last test.
    m_service.status = reply(401);
    QVERIFY(QTest::qWaitFor([&] { return m_events.contains(ServiceHandler::ServiceAuthenticationChanged); }));
    QVERIFY(!ServiceHandler::instance()->isReady());
    QCOMPARE(ServiceHandler::instance()->remoteStorageAccess(), nullptr);
    const int now = m_service.keepAlives;
    // Two more refused rounds must raise no second authentication event.
    QVERIFY(QTest::qWaitFor([&] { return m_service.keepAlives >= now + 2; }));
    QCOMPARE(int(m_events.count(ServiceHandler::ServiceAuthenticationChanged)), 1);
}

// A reset that fails raises service down and ends the item that waited for
// it; the queue is held by the block step afterwards.
void TestServiceQueue::failedInitialisationEndsTheWaitingItem()
{
    m_events.clear();
    // The reset fails with 502, so the read below waits for an initialisation that cannot succeed.
    m_service.reset = reply(502);
    SequentialStorageAccessHelper helper;
    QVERIFY(track(helper.readPowerUser(), &m_log, QStringLiteral("read")));
    QVERIFY(m_log.waitFor(QStringLiteral("read")));
    // The waiting item ends with NoStatus rather than a storage code.
    QCOMPARE(m_log.find(QStringLiteral("read"))->status, int(StorageStatus::NoStatus));
    // ServiceDown is the first event, with no ServiceUp before it.
    QCOMPARE(m_events.first(), int(ServiceHandler::ServiceDown));
    QVERIFY(QTest::qWaitFor([&] { return !m_log.sessionsWith(QStringLiteral("Start")).isEmpty(); }));
    QCOMPARE(m_log.sessionsWith(QStringLiteral("Start")).first().opt, QStringLiteral("255"));
}

QTEST_GUILESS_MAIN(TestServiceQueue)
#include "tst_servicequeue.moc"
