#include "DataStorageTestSupport.h"

#include "common/Gzip.h"
#include "model/BatchDescriptorData.h"
#include "model/DataQueryParam.h"
#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"
#include "model/UserData.h"
#include "restclient/RESTfulAccessCtx.h"
#include "restclient/RemoteStorageAccess.h"
#include "storageaccess/AccessCtxPriv.h"

#include <QFile>

#include <zlib.h>

using AccessCtx = DataStorageAccess::AccessCtx;

namespace {
pDataObj makeUser(const QString &name, const QString &token = QString())
{
    auto *user = new UserData;
    user->setValue(UserData::e_user_name, name);
    user->setValue(UserData::e_extension1, token);
    return pDataObj(user);
}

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
    QString token = QStringLiteral("pub_{session}");
    DataObjList users{makeUser("alice"), makeUser("bob")};
    DataObjList data{makeGroup("shared", "g-dn")};
    int maxBody = -1;
    // Status of the n-th write (0-based) when set.
    QHash<int, int> writeStatus;
    QHash<int, QByteArray> writeBody;
    int writes = 0;

    Script answer(const Request &request)
    {
        const QByteArray path = targetPath(request);
        if (maxBody >= 0 && request.body.size() > maxBody)
            return reply(413);
        if (path.endsWith("/Login")) {
            pDataObj user = makeUser(QString::fromUtf8(QByteArray::fromBase64(
                                         request.header("Authorization").mid(6)).split(':').first()),
                                     token);
            return reply(200, dataSet({{DataSet::e_write, user}}, {1}));
        }
        if (request.method == "GET") {
            QByteArray xml;
            dataObjListToDataObjXML(path.endsWith("/UserData") ? users : data, nullptr, xml);
            return reply(200, xml);
        }
        const int n = writes++;
        if (writeStatus.contains(n))
            return reply(writeStatus.value(n), writeBody.value(n));
        DataSetItemList items;
        if (dataObjXMLtoDataObjList(request.body, items) != 0)
            return reply(500);
        if (path.endsWith("/UserData") && !descriptorMatches(items))
            return reply(500);
        for (DataSetItem &item : items) {
            const int kind = dataObjKind(item.data);
            if ((kind == 1 || kind == 2) && item.data->value(kind == 1 ? 4 : 10) == "NULL") {
                item.data->setValueAt(kind == 1 ? 4 : 10, "dn-" + item.data->value(0));
                item.data->setValueAt(kind == 1 ? 3 : 9, "2024-05-06 07:08:09");
            }
        }
        return reply(200, dataSet(items, QList<int>(items.size(), 0)));
    }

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

// What the context reports. With `access` set, the callback that
// `deleteIn` names deletes the access from inside the call.
struct Results
{
    enum DeleteIn { Nowhere, InResult, InWritten };

    QList<QPair<int, int>> reads;
    QList<DataSetItemList> written;
    QList<QList<int>> codes;
    std::unique_ptr<RemoteStorageAccess> *access = nullptr;
    DeleteIn deleteIn = Nowhere;

    static void onResult(void *context, const DataGetRequest &request, int error)
    {
        auto *results = static_cast<Results *>(context);
        results->reads.append({request.opt, error});
        if (results->access && results->deleteIn == InResult)
            results->access->reset();
    }
    static void onWritten(void *context, const DataSetItemList &items, const QList<int> &codes)
    {
        auto *results = static_cast<Results *>(context);
        results->written.append(items);
        results->codes.append(codes);
        if (results->access && results->deleteIn == InWritten)
            results->access->reset();
    }
    int writtenCount() const
    {
        int n = 0;
        for (const DataSetItemList &items : written)
            n += int(items.size());
        return n;
    }
};

QList<Request> writes(const QList<Request> &requests)
{
    QList<Request> out;
    for (const Request &request : requests) {
        if (request.method == "POST" && !targetPath(request).endsWith("/Login"))
            out.append(request);
    }
    return out;
}

DataSetItemList sentItems(const Request &request)
{
    DataSetItemList items;
    dataObjXMLtoDataObjList(request.body, items);
    return items;
}

Script stalled()
{
    return {Behaviour::Stall, 200, QByteArray(), 0, 1};
}

// A value of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when missing.
qint64 statusKb(const QByteArray &key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Starts the peak (VmHWM) afresh at the present size where the kernel lets
// us; elsewhere the peak so far stays and later growth is measured from it.
void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Appends what deflate gives for `flush` while it fills whole buffers.
QByteArray deflateStep(z_stream &stream, int flush)
{
    QByteArray out;
    char buffer[65536];
    do {
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof buffer;
        deflate(&stream, flush);
        out.append(buffer, int(sizeof buffer - stream.avail_out));
    } while (stream.avail_out == 0);
    return out;
}

// One gzip member that unpacks to `mebibytes` MiB of zeros, made without
// ever holding them: after a full flush deflate encodes each further MiB of
// zeros the same way, so that encoding is repeated and the trailer's CRC and
// size are computed for the whole.
QByteArray gzipBomb(int mebibytes)
{
    const QByteArray zeros(1 << 20, '\0');
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    const auto feed = [&](int flush) {
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()));
        stream.avail_in = uInt(zeros.size());
        return deflateStep(stream, flush);
    };
    const QByteArray first = feed(Z_FULL_FLUSH);
    const QByteArray next = feed(Z_FULL_FLUSH);
    QByteArray end = deflateStep(stream, Z_FINISH);
    deflateEnd(&stream);
    end.chop(8); // zlib's trailer counts two MiB

    const uLong blockCrc = crc32(0L, reinterpret_cast<const Bytef *>(zeros.constData()), uInt(zeros.size()));
    uLong crc = blockCrc;
    for (int i = 1; i < mebibytes; ++i)
        crc = crc32_combine(crc, blockCrc, zeros.size());
    QByteArray trailer;
    for (quint32 word : {quint32(crc), quint32(quint64(mebibytes) << 20)}) {
        for (int byte = 0; byte < 4; ++byte)
            trailer.append(char((word >> (8 * byte)) & 0xff));
    }
    return first + next.repeated(mebibytes - 1) + end + trailer;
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
        m_service = FakeService();
        m_fixture.server->setResponder([this](const Request &request) { return m_service.answer(request); });
        m_access = std::make_unique<RemoteStorageAccess>(m_fixture.host());
        m_results = Results();
        AccessCtx *ctx = m_access->accessCtx();
        ctx->setResultCallback({&Results::onResult, &m_results});
        ctx->setDataWrittenCallback({&Results::onWritten, &m_results});
    }

    void cleanup()
    {
        m_access.reset();
        m_fixture.server.reset();
    }

    void cleanupTestCase() { CurlReqManager::shutdown(); }

    // Login, then the reads with the session's token; results in order.
    void loginAndReads()
    {
        QCOMPARE(m_access->authenticate("alice", "secret", {"{g1}"}), 0);
        AccessCtx *ctx = m_access->accessCtx();
        ctx->execute(0);
        QVERIFY(QTest::qWaitFor([&] { return m_results.reads.size() == 1; }, 15000));
        QCOMPARE(m_results.reads.first(), qMakePair(int(DataGet::Auth), 0));
        QVERIFY(ctx->session());
        QCOMPARE(ctx->session()->value(UserData::e_extension1), m_service.token);
        QVERIFY(!ctx->hasResult());

        QCOMPARE(m_access->readAllUsers(), 0);
        QCOMPARE(m_access->readAllData(), 0);
        ctx->execute(0);
        QVERIFY(QTest::qWaitFor([&] { return m_results.reads.size() == 3; }, 15000));
        QCOMPARE(m_results.reads.at(1), qMakePair(int(DataGet::RUALL), 0));
        QCOMPARE(m_results.reads.at(2), qMakePair(int(DataGet::RALL), 0));
        DataObjList records;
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
        const DataQueryParam query = DataQueryParam::fromUrlQuery(target.mid(target.indexOf('?') + 1));
        QCOMPARE(query.value(DataQueryParam::e_OptTag), QStringLiteral("RUALL"));
        QCOMPARE(QByteArray::fromBase64(query.value(DataQueryParam::e_Protocol).toLatin1()),
                 supportedXmlRootTags());
    }

    // Two reads of the same command in one execute: the second is refused.
    void secondReadOfSameCodeIsRefused()
    {
        login();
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
        m_fixture.server->setResponder([](const Request &) { return reply(200, "not xml"); });
        m_access->readAllData();
        m_access->accessCtx()->execute(0);
        QVERIFY(QTest::qWaitFor([&] { return m_results.reads.size() == 2; }, 15000));
        QCOMPARE(m_results.reads.last(), qMakePair(int(DataGet::RALL), -1));
        QVERIFY(!m_access->accessCtx()->hasResult());
    }

    // A host that makes no address: the login still reports, from the loop.
    void unaddressableLoginReports()
    {
        m_access->setHost(QStringLiteral("bad host"));
        m_access->authenticate("alice", "secret");
        m_access->accessCtx()->execute(0);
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
        QCOMPARE(m_access->writeDataSet(items), 0);
        m_access->accessCtx()->execute(0);
        QVERIFY(m_access->accessCtx()->isBusy());
        QCOMPARE(items.first().data->inTransfer.load(), 1);
        QVERIFY(QTest::qWaitFor([&] { return m_results.writtenCount() == 70; }, 15000));
        QVERIFY(!m_access->accessCtx()->isBusy());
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
        m_access->accessCtx()->setUserBased(false);
        const pDataObj group = makeGroup("lobby");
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
        QCOMPARE(group->value(GroupData::e_DN), QStringLiteral("dn-lobby"));
    }

    // Three user deletions go to UserData behind a descriptor of size 3 and
    // come back without it; the group waits for the next request.
    void userBatch()
    {
        login();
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
        QCOMPARE(first.first().data->value(BatchDescriptorData::e_size), QStringLiteral("3"));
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
        QCOMPARE(m_results.written.at(1).last().data->value(UserData::e_user_name), QStringLiteral("user39"));
    }

    // Once the server's size limit is known, no request exceeds it.
    void writesRespectTheSizeLimit()
    {
        login();
        m_service.maxBody = 6000;
        m_access->setMaxReqSize(m_service.maxBody);
        DataSetItemList items;
        for (int i = 0; i < 150; ++i)
            items.append({DataSet::e_write, makeDevice(QStringLiteral("10.2.%1.1").arg(i))});
        m_access->writeDataSet(items);
        m_access->accessCtx()->execute(0);
        QVERIFY(QTest::qWaitFor([&] { return m_results.writtenCount() == 150; }, 15000));
        const QList<Request> sent = writes(m_fixture.server->requests());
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
        DataSetItemList items{{DataSet::e_check, group}, {DataSet::e_write, group}};
        for (int i = 0; i < 40; ++i)
            items.append({DataSet::e_write, makeOwnership("big", QStringLiteral("m%1").arg(i))});
        m_service.writeStatus.insert(0, 503);
        m_access->writeDataSet(items);
        m_access->accessCtx()->execute(0);
        QVERIFY(QTest::qWaitFor([&] { return m_results.writtenCount() == 42; }, 15000));
        QCOMPARE(m_results.written.size(), 1);
        const QList<int> codes = m_results.codes.first();
        QCOMPARE(codes.size(), 42);
        QCOMPARE(codes.count(-14), 32);
        QCOMPARE(codes.count(-3), 10);
        QCoreApplication::processEvents();
        QCOMPARE(writes(m_fixture.server->requests()).size(), 1);
        QCOMPARE(group->inTransfer.load(), 0);
    }

    void unreadableWriteAnswerIsAnError()
    {
        login();
        m_service.writeStatus.insert(0, 200);
        m_service.writeBody.insert(0, QByteArray());
        m_access->writeDataSet({{DataSet::e_write, makeDevice("10.3.3.3")}});
        m_access->accessCtx()->execute(0);
        QVERIFY(QTest::qWaitFor([&] { return m_results.writtenCount() == 1; }, 15000));
        QCOMPARE(m_results.codes.first(), QList<int>{-1});
    }

    void deletingTheAccessInItsCallback_data()
    {
        QTest::addColumn<int>("scenario");
        QTest::newRow("result callback of a refused login") << 0;
        QTest::newRow("written callback of a single write") << 1;
        QTest::newRow("written callback of the first of several writes") << 2;
        QTest::newRow("written callback of a given-up relations rest") << 3;
    }

    // A caller may delete its access from inside a callback (a program drops
    // its session after a failed login): the context touches nothing of
    // itself afterwards, stops what is in flight, sends nothing more and
    // calls nobody back.
    void deletingTheAccessInItsCallback()
    {
        QFETCH(int, scenario);
        if (scenario != 0)
            login();
        m_results = Results();
        m_results.access = &m_access;
        m_results.deleteIn = scenario == 0 ? Results::InResult : Results::InWritten;
        // Reads and the write of the relations batch are left unanswered,
        // except the read that fails while that write is in flight.
        m_fixture.server->setResponder([this, scenario](const Request &request) {
            if (request.method == "GET")
                return scenario == 3 ? reply(500) : stalled();
            if (targetPath(request).endsWith("/Login"))
                return reply(401);
            return scenario == 3 ? stalled() : m_service.answer(request);
        });

        if (scenario == 0) {
            // The read stays in flight when the access goes.
            m_access->authenticate("alice", "secret");
            m_access->readAllUsers();
            m_access->accessCtx()->execute(0);
        } else if (scenario == 3) {
            // The first 32 of 42 related items go out; while they are in
            // flight a read fails, which gives up the other 10.
            const pDataObj group = makeGroup("big");
            DataSetItemList items{{DataSet::e_check, group}, {DataSet::e_write, group}};
            for (int i = 0; i < 40; ++i)
                items.append({DataSet::e_write, makeOwnership("big", QStringLiteral("m%1").arg(i))});
            QSignalSpy received(m_fixture.server.get(), &ScriptedHttpsServer::requestReceived);
            m_access->writeDataSet(items);
            m_access->accessCtx()->execute(0);
            QVERIFY(received.wait(15000));
            m_access->readAllUsers();
            m_access->accessCtx()->execute(0);
        } else {
            DataSetItemList items;
            for (int i = 0; i < (scenario == 1 ? 3 : 40); ++i)
                items.append({DataSet::e_write, makeDevice(QStringLiteral("10.5.%1.1").arg(i))});
            m_access->writeDataSet(items);
            m_access->accessCtx()->execute(0);
        }

        QVERIFY(QTest::qWaitFor([&] { return !m_access; }, 15000));
        QVERIFY(m_fixture.waitForClosedConnections());
        QVERIFY(m_fixture.barrier());

        const QList<Request> sent = writes(m_fixture.server->requests());
        if (scenario == 0) {
            QCOMPARE(m_results.reads, (QList<QPair<int, int>>{{int(DataGet::Auth), -8}}));
            QVERIFY(m_results.written.isEmpty());
            return;
        }
        QCOMPARE(m_results.reads, (QList<QPair<int, int>>{}));
        QCOMPARE(m_results.written.size(), 1);
        QCOMPARE(sent.size(), 1);
        if (scenario == 3) {
            QCOMPARE(m_results.codes.first(), QList<int>(10, -3));
            QCOMPARE(sentItems(sent.first()).size(), 32);
        } else {
            QCOMPARE(m_results.codes.first(), QList<int>(scenario == 1 ? 3 : 32, 0));
        }
    }

    void oversizedReplyFails_data()
    {
        QTest::addColumn<bool>("packed");
        QTest::newRow("plain, 1 GiB") << false;
        QTest::newRow("gzip, 1 GiB unpacked") << true;
    }

    // A read whose answer is past the reply limit ends with -1 without the
    // client growing with it: a plain body is cut off in transfer, a packed
    // one in unpacking.
    void oversizedReplyFails()
    {
        QFETCH(bool, packed);
        const QByteArray bomb = packed ? gzipBomb(1024) : QByteArray();
        login();
        const QByteArray piece(1 << 20, 'x');
        m_fixture.server->setResponder([&](const Request &request) -> Script {
            if (request.method != "GET")
                return m_service.answer(request);
            if (packed)
                return reply(200, bomb);
            return {Behaviour::Flood, 200, piece, 0, 1024};
        });
        QCOMPARE(m_access->setDataEncoding(packed ? "gzip" : ""), packed);

        resetPeakMemory();
        const qint64 before = statusKb("VmHWM");
        m_access->readAllData();
        m_access->accessCtx()->execute(0);
        QVERIFY(QTest::qWaitFor([&] { return m_results.reads.size() == 2; }, 60000));
        const qint64 growthMiB = (statusKb("VmHWM") - before) / 1024;

        QCOMPARE(m_results.reads.last(), qMakePair(int(DataGet::RALL), -1));
        QVERIFY(!m_access->accessCtx()->hasResult());
        QVERIFY2(before > 0 && growthMiB < 512, qPrintable(QStringLiteral("peak grew by %1 MiB").arg(growthMiB)));
        if (!packed)
            QVERIFY(m_fixture.waitForClosedConnections());
    }

    // The bomb above is one valid gzip member of the announced size.
    void gzipBombIsValid()
    {
        QByteArray unpacked;
        QVERIFY(gzipDecompress(gzipBomb(3), unpacked));
        QCOMPARE(unpacked, QByteArray(3 << 20, '\0'));
    }

    // The session of an earlier login, handed over, is used as it is.
    void handedOverSession()
    {
        pDataObj user = makeUser("carol", "priv_{c}");
        user->setValueAt(UserData::e_credential, "cred");
        m_access->setAuthenticateUserData(user);
        QCOMPARE(m_access->accessCtx()->session()->value(UserData::e_user_name), QStringLiteral("carol"));
        QVERIFY(m_access->setDataEncoding("gzip"));
        QVERIFY(!m_access->setDataEncoding("br"));
        m_access->readUser("carol");
        m_access->accessCtx()->execute(0);
        QVERIFY(QTest::qWaitFor([&] { return m_results.reads.size() == 1; }, 15000));
        const Request sent = m_fixture.server->requests().first();
        QCOMPARE(sent.header("token"), QByteArray("priv_{c}"));
        QCOMPARE(sent.header("Authorization"), "Basic " + QByteArray("carol:cred").toBase64());

        auto *ctx = static_cast<RESTfulAccessCtx *>(m_access->accessCtx());
        ctx->setTimeout(-5);
        QCOMPARE(ctx->request().timeout, 10000);
    }

private:
    void login()
    {
        m_access->authenticate("alice", "secret");
        m_access->accessCtx()->execute(0);
        QVERIFY(QTest::qWaitFor([&] { return m_results.reads.size() == 1; }, 15000));
        QCOMPARE(m_results.reads.first().second, 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    DataStorageFixture m_fixture;
    FakeService m_service;
    std::unique_ptr<RemoteStorageAccess> m_access;
    Results m_results;
};

QTEST_GUILESS_MAIN(TestRemoteStorage)
#include "tst_remotestorage.moc"
