/*
 * Tests RemoteStorageAccess against a local HTTP server from DataStorageFixture whose responder is
 * FakeService::answer. Each test builds records with the make helpers, queues reads or writes on
 * the access object, calls execute on its AccessCtx, then spins the event loop until Results, fed
 * by the callbacks registered in init, holds the expected count. Assertions then check both what
 * the callbacks reported and the requests the server recorded, decoded with writes, sentItems and
 * targetPath. init gives every test a fresh server, service state, access object and Results, and
 * most tests call login first so later requests carry a session token.
 */
#include "DataStorageTestSupport.h"

#include "model/BatchDescriptorData.h"
#include "model/DataQueryParam.h"
#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"
#include "model/UserData.h"
#include "restclient/RESTfulAccessCtx.h"
#include "restclient/RemoteStorageAccess.h"
#include "storageaccess/AccessCtxPriv.h"

using AccessCtx = DataStorageAccess::AccessCtx;

namespace {
// The token goes into e_extension1, the field loginAndReads compares with the session's token; it
// is empty unless given.
pDataObj makeUser(const QString &name, const QString &token = QString())
{
    auto *user = new UserData;
    user->setValue(UserData::e_user_name, name);
    user->setValue(UserData::e_extension1, token);
    return pDataObj(user);
}

// The "NULL" DN is what FakeService::answer replaces on a write with "dn-" plus the record's first
// value, which is how "lobby" comes back as "dn-lobby".
pDataObj makeGroup(const QString &name, const QString &dn = QStringLiteral("NULL"))
{
    auto *group = new GroupData;
    group->setValue(GroupData::e_group_name, name);
    group->setValue(GroupData::e_DN, dn);
    return pDataObj(group);
}

pDataObj makeDevice(const QString &ip)
{
    auto *device = new DeviceData;
    device->setValue(DeviceData::e_ip, ip);
    device->setValue(DeviceData::e_DN, QStringLiteral("NULL"));
    // Long enough that a few hundred of them exceed a small request limit.
    device->setValue(DeviceData::e_description, QString(60, QLatin1Char('d')));
    return pDataObj(device);
}

// The owner tag is a group name, so ownerships built with the name given to makeGroup belong to
// that group in a write batch.
pDataObj makeOwnership(const QString &group, const QString &memberTag)
{
    auto *ownership = new Ownership;
    ownership->setValue(Ownership::e_owner_tag, group);
    ownership->setValue(Ownership::e_member_tag, memberTag);
    return pDataObj(ownership);
}

// A small stand-in for the service: logins, user and data reads, and writes
// that answer every item with 0, give new groups and devices a DN, refuse a
// user batch whose descriptor size is wrong (500) and a body above the size
// limit (413).
struct FakeService
{
    // Returned in every login reply's user record; tests compare the session's token and later
    // request headers with it.
    QString token = QStringLiteral("pub_{session}");
    DataObjList users{makeUser("alice"), makeUser("bob")};
    DataObjList data{makeGroup("shared", "g-dn")};
    // A negative value turns the size check off; writesRespectTheSizeLimit sets 6000.
    int maxBody = -1;
    // Status of the n-th write (0-based) when set.
    QHash<int, int> writeStatus;
    // Used only together with writeStatus at the same index; a missing entry gives an empty body.
    QHash<int, QByteArray> writeBody;
    // Counts requests that reach the write branch; a body refused with 413 does not take an index.
    int writes = 0;

    // Order matters: the size limit is tested first, so it applies to logins too, then logins,
    // then GET reads, then writes.
    Script answer(const Request &request)
    {
        const QByteArray path = targetPath(request);
        if (maxBody >= 0 && request.body.size() > maxBody)
            return reply(413);
        if (path.endsWith("/Login")) {
            // Skips the six characters of "Basic ", decodes the Base64 and keeps the name before
            // ':', so any password logs in; the reply is one write item carrying the user and code
            // 1.
            pDataObj user = makeUser(QString::fromUtf8(QByteArray::fromBase64(
                                         request.header("Authorization").mid(6)).split(':').first()),
                                     token);
            return reply(200, dataSet({{DataSet::e_write, user}}, {1}));
        }
        if (request.method == "GET") {
            QByteArray xml;
            // A GET whose path ends in /UserData gets the users; any other GET gets the data list.
            dataObjListToDataObjXML(path.endsWith("/UserData") ? users : data, nullptr, xml);
            return reply(200, xml);
        }
        // The index is taken before parsing, so scripted statuses follow arrival order even for
        // unparseable bodies.
        const int n = writes++;
        if (writeStatus.contains(n))
            return reply(writeStatus.value(n), writeBody.value(n));
        DataSetItemList items;
        if (dataObjXMLtoDataObjList(request.body, items) != 0)
            return reply(500);
        // Only user batches are checked for a descriptor; other paths accept any parsed items.
        if (path.endsWith("/UserData") && !descriptorMatches(items))
            return reply(500);
        for (DataSetItem &item : items) {
            const int kind = dataObjKind(item.data);
            if ((kind == 1 || kind == 2) && item.data->value(kind == 1 ? 4 : 10) == "NULL") {
                item.data->setValueAt(kind == 1 ? 4 : 10, "dn-" + item.data->value(0));
                item.data->setValueAt(kind == 1 ? 3 : 9, "2024-05-06 07:08:09");
            }
        }
        // Every item, a descriptor included, is answered with code 0 in the order received.
        return reply(200, dataSet(items, QList<int>(items.size(), 0)));
    }

    // Takes the size of the last descriptor seen and counts the users; with no descriptor the size
    // stays -1, so even a batch of zero users fails. Static so tests can check sent requests with
    // it.
    static bool descriptorMatches(const DataSetItemList &items)
    {
        int users = 0;
        int size = -1;
        for (const DataSetItem &item : items) {
            if (const auto *descriptor = BatchDescriptorData::castDataObj(item.data))
                size = descriptor->value(BatchDescriptorData::e_size).toInt();
            else if (UserData::castDataObj(item.data))
                ++users;
        }
        return size == users;
    }
};

// What the context reports.
struct Results
{
    // One (request.opt, error) pair per result callback, in arrival order.
    QList<QPair<int, int>> reads;
    // written and codes grow together, so codes[i] holds the codes for written[i].
    QList<DataSetItemList> written;
    QList<QList<int>> codes;

    // Static with a void pointer because init registers a function and context pair; the context
    // must be the Results instance passed there.
    static void onResult(void *context, const DataGetRequest &request, int error)
    {
        static_cast<Results *>(context)->reads.append({request.opt, error});
    }
    static void onWritten(void *context, const DataSetItemList &items, const QList<int> &codes)
    {
        static_cast<Results *>(context)->written.append(items);
        static_cast<Results *>(context)->codes.append(codes);
    }
    // Tests wait on this total rather than on the callback count, since one write batch may be
    // reported in several callbacks.
    int writtenCount() const
    {
        int n = 0;
        for (const DataSetItemList &items : written)
            n += int(items.size());
        return n;
    }
};

// Keeps the POSTs other than logins, that is the data writes, in the order the server received
// them.
QList<Request> writes(const QList<Request> &requests)
{
    QList<Request> out;
    for (const Request &request : requests) {
        if (request.method == "POST" && !targetPath(request).endsWith("/Login"))
            out.append(request);
    }
    return out;
}

// The parse status is ignored, so callers see only the items that could be read from the body.
DataSetItemList sentItems(const Request &request)
{
    DataSetItemList items;
    dataObjXMLtoDataObjList(request.body, items);
    return items;
}
}

class TestRemoteStorage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_fixture.setUp()); }

    void init()
    {
        QVERIFY(m_fixture.startServer());
        // Resets the write counter and any scripted statuses left over from the previous test.
        m_service = FakeService();
        // The lambda reaches m_service through this, so the freshly assigned member answers.
        m_fixture.server->setResponder([this](const Request &request) { return m_service.answer(request); });
        m_access = std::make_unique<RemoteStorageAccess>(m_fixture.host());
        m_results = Results();
        AccessCtx *ctx = m_access->accessCtx();
        // Both callbacks get the address of m_results, which stays valid because it is a member
        // reset in place.
        ctx->setResultCallback({&Results::onResult, &m_results});
        ctx->setDataWrittenCallback({&Results::onWritten, &m_results});
    }

    void cleanup()
    {
        // The access object goes before the server it talks to.
        m_access.reset();
        m_fixture.server.reset();
    }

    // Run once after all tests.
    void cleanupTestCase() { CurlReqManager::shutdown(); }

    // Login, then the reads with the session's token; results in order.
    void loginAndReads()
    {
        // The third argument is sent as the login body, which the test finds as "{g1}" in the
        // first request.
        QCOMPARE(m_access->authenticate("alice", "secret", {"{g1}"}), 0);
        AccessCtx *ctx = m_access->accessCtx();
        // Nothing is sent until execute; results arrive later from the event loop.
        ctx->execute(0);
        QVERIFY(QTest::qWaitFor([&] { return m_results.reads.size() == 1; }, 15000));
        QCOMPARE(m_results.reads.first(), qMakePair(int(DataGet::Auth), 0));
        QVERIFY(ctx->session());
        QCOMPARE(ctx->session()->value(UserData::e_extension1), m_service.token);
        // A login leaves no records to take.
        QVERIFY(!ctx->hasResult());

        QCOMPARE(m_access->readAllUsers(), 0);
        QCOMPARE(m_access->readAllData(), 0);
        // One execute sends both queued reads, and their results come back in queue order.
        ctx->execute(0);
        QVERIFY(QTest::qWaitFor([&] { return m_results.reads.size() == 3; }, 15000));
        QCOMPARE(m_results.reads.at(1), qMakePair(int(DataGet::RUALL), 0));
        QCOMPARE(m_results.reads.at(2), qMakePair(int(DataGet::RALL), 0));
        DataObjList records;
        // Results are taken in the same order: the two users with bob second, then the data list
        // holding the group.
        QCOMPARE(ctx->takeResult(records), 0);
        QCOMPARE(records.size(), 2);
        QCOMPARE(records.at(1)->value(UserData::e_user_name), QStringLiteral("bob"));
        QCOMPARE(ctx->takeResult(records), 0);
        QCOMPARE(records.first()->value(GroupData::e_DN), QStringLiteral("g-dn"));

        const QList<Request> requests = m_fixture.server->requests();
        QCOMPARE(requests.size(), 3);
        QCOMPARE(requests.first().body, QByteArray("{g1}"));
        QCOMPARE(requests.first().header("Authorization"), "Basic " + QByteArray("alice:secret").toBase64());
        QCOMPARE(targetPath(requests.at(1)), QByteArray("/Quenta/v1/DataStorage/UserData"));
        QCOMPARE(targetPath(requests.at(2)), QByteArray("/Quenta/v1/DataStorage/AccessData/UserBased"));
        QCOMPARE(requests.at(2).header("token"), m_service.token.toUtf8());
        const QByteArray target = requests.at(1).target;
        // Parses the query after '?'; the Protocol parameter holds the supported root tags in
        // Base64.
        const DataQueryParam query = DataQueryParam::fromUrlQuery(target.mid(target.indexOf('?') + 1));
        QCOMPARE(query.value(DataQueryParam::e_OptTag), QStringLiteral("RUALL"));
        QCOMPARE(QByteArray::fromBase64(query.value(DataQueryParam::e_Protocol).toLatin1()),
                 supportedXmlRootTags());
    }

    // Two reads of the same command in one execute: the second is refused.
    void secondReadOfSameCodeIsRefused()
    {
        login();
        // Both reads use the same command, so one of the three reports carries -14 while the
        // single-user read succeeds.
        m_access->readUser("bob");
        m_access->readAllUsers();
        m_access->accessCtx()->execute(0);
        QVERIFY(QTest::qWaitFor([&] { return m_results.reads.size() == 3; }, 15000));
        QVERIFY(m_results.reads.contains(qMakePair(int(DataGet::RUALL), -14)));
        QVERIFY(m_results.reads.contains(qMakePair(int(DataGet::RU), 0)));
    }

    void unreadableReadIsAnError()
    {
        login();
        // Replaces the responder after login, so the read gets a 200 whose body is not XML.
        m_fixture.server->setResponder([](const Request &) { return reply(200, "not xml"); });
        m_access->readAllData();
        m_access->accessCtx()->execute(0);
        QVERIFY(QTest::qWaitFor([&] { return m_results.reads.size() == 2; }, 15000));
        // An unreadable answer reports -1 and keeps no result to take.
        QCOMPARE(m_results.reads.last(), qMakePair(int(DataGet::RALL), -1));
        QVERIFY(!m_access->accessCtx()->hasResult());
    }

    // A host that makes no address: the login still reports, from the loop.
    void unaddressableLoginReports()
    {
        // The space leaves the host without a usable address.
        m_access->setHost(QStringLiteral("bad host"));
        m_access->authenticate("alice", "secret");
        m_access->accessCtx()->execute(0);
        // The failure is not reported from inside execute; it arrives later from the event loop.
        QVERIFY(m_results.reads.isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return m_results.reads.size() == 1; }, 15000));
        QCOMPARE(m_results.reads.first(), qMakePair(int(DataGet::Auth), int(StorageStatus::NoStatus)));
        QVERIFY(!m_access->accessCtx()->session());
    }

    // 70 plain writes go out as 32, 32 and 6 items; every record is back
    // out of transfer and new devices carry the server's DN.
    void plainWritesInChunks()
    {
        login();
        DataSetItemList items;
        for (int i = 0; i < 70; ++i)
            items.append({DataSet::e_write, makeDevice(QStringLiteral("10.0.0.%1").arg(i))});
        // 0 means the batch was accepted for sending.
        QCOMPARE(m_access->writeDataSet(items), 0);
        m_access->accessCtx()->execute(0);
        // Right after execute the context is busy and every queued record is marked inTransfer
        // until it is reported back.
        QVERIFY(m_access->accessCtx()->isBusy());
        QCOMPARE(items.first().data->inTransfer.load(), 1);
        QVERIFY(QTest::qWaitFor([&] { return m_results.writtenCount() == 70; }, 15000));
        QVERIFY(!m_access->accessCtx()->isBusy());
        // 70 devices split at 32 items per request: 32 + 32 + 6.
        QCOMPARE(m_results.written.size(), 3);
        QCOMPARE(m_results.written.at(0).size(), 32);
        QCOMPARE(m_results.written.at(1).size(), 32);
        QCOMPARE(m_results.written.at(2).size(), 6);
        for (const QList<int> &codes : m_results.codes)
            QVERIFY(std::all_of(codes.cbegin(), codes.cend(), [](int c) { return c == 0; }));
        for (const DataSetItem &item : items) {
            QCOMPARE(item.data->inTransfer.load(), 0);
            QCOMPARE(item.data->value(DeviceData::e_DN), "dn-" + item.data->value(DeviceData::e_ip));
            QCOMPARE(item.data->value(DeviceData::e_modified_time), QStringLiteral("2024-05-06 07:08:09"));
        }
    }

    // A checked group travels with its ownerships, first; the rest waits.
    void checkedGroupWithRelations()
    {
        login();
        // With userBased off, writes go to AccessData without the /UserBased suffix seen in
        // userBatch.
        m_access->accessCtx()->setUserBased(false);
        const pDataObj group = makeGroup("lobby");
        // Six items: the checked group pulls its write and both ownerships into the first request
        // (4 items), and the two devices wait for the second.
        DataSetItemList items{{DataSet::e_write, makeDevice("10.1.1.1")},
                              {DataSet::e_write, makeOwnership("lobby", "m1")},
                              {DataSet::e_check, group},
                              {DataSet::e_write, group},
                              {DataSet::e_write, makeOwnership("lobby", "m2")},
                              {DataSet::e_write, makeDevice("10.1.1.2")}};
        m_access->writeDataSet(items);
        m_access->accessCtx()->execute(0);
        QVERIFY(QTest::qWaitFor([&] { return m_results.writtenCount() == 6; }, 15000));

        const QList<Request> sent = writes(m_fixture.server->requests());
        QCOMPARE(sent.size(), 2);
        QCOMPARE(targetPath(sent.first()), QByteArray("/Quenta/v1/DataStorage/AccessData"));
        const DataSetItemList first = sentItems(sent.first());
        QCOMPARE(first.size(), 4);
        QCOMPARE(first.first().opt, int(DataSet::e_check));
        int ownerships = 0;
        for (const DataSetItem &item : first)
            ownerships += item.data->typeName() == QLatin1String("Ownership") ? 1 : 0;
        QCOMPARE(ownerships, 2);
        QCOMPARE(sentItems(sent.at(1)).size(), 2);
        // The check and write items share one group object, so the server's DN lands in it
        // directly.
        QCOMPARE(group->value(GroupData::e_DN), QStringLiteral("dn-lobby"));
    }

    // Three user deletions go to UserData behind a descriptor of size 3 and
    // come back without it; the group waits for the next request.
    void userBatch()
    {
        login();
        // Three user deletions and one group write; the users are gathered into their own request.
        DataSetItemList items{{DataSet::e_delete, makeUser("u1")},
                              {DataSet::e_write, makeGroup("g")},
                              {DataSet::e_delete, makeUser("u2")},
                              {DataSet::e_delete, makeUser("u3")}};
        m_access->writeDataSet(items);
        m_access->accessCtx()->execute(0);
        QVERIFY(QTest::qWaitFor([&] { return m_results.writtenCount() == 4; }, 15000));

        const QList<Request> sent = writes(m_fixture.server->requests());
        QCOMPARE(sent.size(), 2);
        QCOMPARE(targetPath(sent.first()), QByteArray("/Quenta/v1/DataStorage/UserData"));
        const DataSetItemList first = sentItems(sent.first());
        QCOMPARE(first.size(), 4);
        QCOMPARE(first.first().opt, int(DataSet::e_delete));
        // The descriptor is the first item, carries the deletions' opt and counts 3 users.
        QCOMPARE(first.first().data->value(BatchDescriptorData::e_size), QStringLiteral("3"));
        // The descriptor is dropped from the report: 3 users with 3 codes, although the server
        // answered 4.
        QCOMPARE(m_results.written.first().size(), 3);
        QCOMPARE(m_results.codes.first(), (QList<int>{0, 0, 0}));
        for (const DataSetItem &item : m_results.written.first())
            QCOMPARE(item.data->typeName(), QStringLiteral("User"));
        QCOMPARE(targetPath(sent.at(1)), QByteArray("/Quenta/v1/DataStorage/AccessData/UserBased"));
    }

    // A user batch above one request: every chunk has its own descriptor.
    void largeUserBatchIsSplitWithDescriptors()
    {
        login();
        DataSetItemList items;
        // The first request holds 32 items counting the descriptor, so at most 31 users ride in it
        // and the rest follow with their own descriptor.
        for (int i = 0; i < 40; ++i)
            items.append({DataSet::e_write, makeUser(QStringLiteral("user%1").arg(i))});
        m_access->writeDataSet(items);
        m_access->accessCtx()->execute(0);
        QVERIFY(QTest::qWaitFor([&] { return m_results.writtenCount() == 40; }, 15000));
        const QList<Request> sent = writes(m_fixture.server->requests());
        QCOMPARE(sent.size(), 2);
        for (const Request &request : sent) {
            QCOMPARE(targetPath(request), QByteArray("/Quenta/v1/DataStorage/UserData"));
            QVERIFY(FakeService::descriptorMatches(sentItems(request)));
        }
        QCOMPARE(sentItems(sent.first()).size(), 32);
        for (const QList<int> &codes : m_results.codes)
            QVERIFY(!codes.contains(-1) && !codes.contains(-3));
        // Order is kept across chunks: the last user reported in the second callback is user39.
        QCOMPARE(m_results.written.at(1).last().data->value(UserData::e_user_name), QStringLiteral("user39"));
    }

    // Once the server's size limit is known, no request exceeds it.
    void writesRespectTheSizeLimit()
    {
        login();
        // Both sides know the limit; the service would answer 413 to any larger body.
        m_service.maxBody = 6000;
        m_access->setMaxReqSize(m_service.maxBody);
        DataSetItemList items;
        for (int i = 0; i < 150; ++i)
            items.append({DataSet::e_write, makeDevice(QStringLiteral("10.2.%1.1").arg(i))});
        m_access->writeDataSet(items);
        m_access->accessCtx()->execute(0);
        QVERIFY(QTest::qWaitFor([&] { return m_results.writtenCount() == 150; }, 15000));
        const QList<Request> sent = writes(m_fixture.server->requests());
        // 150 devices with 60-character descriptions cannot fit in 6000 bytes, so more than one
        // request is needed.
        QVERIFY(sent.size() > 1);
        for (const Request &request : sent)
            QVERIFY(request.body.size() <= m_service.maxBody);
        for (const QList<int> &codes : m_results.codes)
            QVERIFY(std::all_of(codes.cbegin(), codes.cend(), [](int c) { return c == 0; }));
    }

    // A failed chunk of a relations batch: the rest is reported as left out
    // and never sent.
    void failedChunkDisposesTheRest()
    {
        login();
        const pDataObj group = makeGroup("big");
        // The check and write of one group, then 40 of its ownerships: 42 items in one batch.
        DataSetItemList items{{DataSet::e_check, group}, {DataSet::e_write, group}};
        for (int i = 0; i < 40; ++i)
            items.append({DataSet::e_write, makeOwnership("big", QStringLiteral("m%1").arg(i))});
        // Only the first write request fails, with 503.
        m_service.writeStatus.insert(0, 503);
        m_access->writeDataSet(items);
        m_access->accessCtx()->execute(0);
        QVERIFY(QTest::qWaitFor([&] { return m_results.writtenCount() == 42; }, 15000));
        // All 42 items come back in one callback: 32 codes for the failed request and 10 for items
        // never sent.
        QCOMPARE(m_results.written.size(), 1);
        const QList<int> codes = m_results.codes.first();
        QCOMPARE(codes.size(), 42);
        QCOMPARE(codes.count(-14), 32);
        QCOMPARE(codes.count(-3), 10);
        // Lets any still queued work run before counting, so a late second request would show.
        QCoreApplication::processEvents();
        QCOMPARE(writes(m_fixture.server->requests()).size(), 1);
        // The group is out of transfer even though its request failed.
        QCOMPARE(group->inTransfer.load(), 0);
    }

    void unreadableWriteAnswerIsAnError()
    {
        login();
        m_service.writeStatus.insert(0, 200);
        // A 200 with an empty body cannot be parsed, so the single item is reported with -1.
        m_service.writeBody.insert(0, QByteArray());
        m_access->writeDataSet({{DataSet::e_write, makeDevice("10.3.3.3")}});
        m_access->accessCtx()->execute(0);
        QVERIFY(QTest::qWaitFor([&] { return m_results.writtenCount() == 1; }, 15000));
        QCOMPARE(m_results.codes.first(), QList<int>{-1});
    }

    // The session of an earlier login, handed over, is used as it is.
    void handedOverSession()
    {
        pDataObj user = makeUser("carol", "priv_{c}");
        // The credential and the user name form the Basic header of later requests.
        user->setValueAt(UserData::e_credential, "cred");
        m_access->setAuthenticateUserData(user);
        QCOMPARE(m_access->accessCtx()->session()->value(UserData::e_user_name), QStringLiteral("carol"));
        // gzip is accepted and br refused, returning false.
        QVERIFY(m_access->setDataEncoding("gzip"));
        QVERIFY(!m_access->setDataEncoding("br"));
        m_access->readUser("carol");
        m_access->accessCtx()->execute(0);
        // No login is needed: the first recorded request is the read, sent with the handed-over
        // token.
        QVERIFY(QTest::qWaitFor([&] { return m_results.reads.size() == 1; }, 15000));
        const Request sent = m_fixture.server->requests().first();
        QCOMPARE(sent.header("token"), QByteArray("priv_{c}"));
        QCOMPARE(sent.header("Authorization"), "Basic " + QByteArray("carol:cred").toBase64());

        auto *ctx = static_cast<RESTfulAccessCtx *>(m_access->accessCtx());
        // A negative timeout is not used as given; the request ends up with 10000.
        ctx->setTimeout(-5);
        QCOMPARE(ctx->request().timeout, 10000);
    }

private:
    // Logs in as alice and waits for one read reported with status 0, so reads.first() is always
    // the login afterwards.
    void login()
    {
        m_access->authenticate("alice", "secret");
        m_access->accessCtx()->execute(0);
        QVERIFY(QTest::qWaitFor([&] { return m_results.reads.size() == 1; }, 15000));
        QCOMPARE(m_results.reads.first().second, 0);
        // Runs deletions queued with deleteLater during the login before the test queues more
        // work.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    DataStorageFixture m_fixture;
    // Reassigned in init; the server's responder calls into it.
    FakeService m_service;
    std::unique_ptr<RemoteStorageAccess> m_access;
    Results m_results;
};

// Builds a QCoreApplication without GUI and runs every private slot as a test.
QTEST_GUILESS_MAIN(TestRemoteStorage)
#include "tst_remotestorage.moc"
