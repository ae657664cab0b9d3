/*
 * Tests DiffDataPollHandler against the fixture's scripted HTTPS server. Each test gets a freshly
 * started server, a DiffService whose scripts pick each answer by request method and body, and a
 * handler set up with credentials, a token and mode 1. The handler's result callback feeds a
 * Reports list. Tests drive reset, start and stop polling, single polls and fetches, then check
 * the reported (kind, error) pairs, the requests the server recorded and the handler's count,
 * dirty flag and data.
 */
#include "DataStorageTestSupport.h"

#include "common/Gzip.h"
#include "model/GroupData.h"
#include "restclient/DiffDataPollHandler.h"

namespace {
// One result callback call: the handler's report kind and its error code, where 0 means success.
struct Report
{
    int kind;
    int error;
};

// Collects what the handle reports.
struct Reports
{
    QList<Report> list;

    // Registered together with the Reports address as context, so context must point at a live
    // Reports; entries keep the order of the calls.
    static void onResult(void *context, DiffDataPollHandler *, int kind, int error)
    {
        static_cast<Reports *>(context)->list.append({kind, error});
    }
    // Counts all entries so far, so waitFor(2) after waitFor(1) waits for exactly one more; it
    // keeps the event loop running for up to 15 s.
    bool waitFor(int n) { return QTest::qWaitFor([&] { return list.size() >= n; }, 15000); }
};

// Answers each DiffData action with its own script.
struct DiffService
{
    // Defaults: every action succeeds, the status reads count 0 and not dirty, and a fetch returns
    // an empty data set.
    Script reset = reply(200);
    Script status = reply(200, "Count=0&Dirty=False");
    Script count = reply(200, "Count=0");
    Script fetch = reply(200, dataSet({}, {}));

    // GET is checked first, so only POSTs are told apart by exact body; any other body, such as
    // the count action used in mode 0, gets the count script.
    Script answer(const Request &request) const
    {
        if (request.method == "GET")
            return fetch;
        if (request.body == "Action=Reset")
            return reset;
        if (request.body == "Action=GetStatusAndKeep")
            return status;
        return count;
    }
};

// Exact body matches among the recorded requests, e.g. three status polls and one reset give 3 for
// "Action=GetStatusAndKeep".
int countBodies(const QList<Request> &requests, const QByteArray &body)
{
    int n = 0;
    for (const Request &request : requests)
        n += request.body == body ? 1 : 0;
    return n;
}

// A GroupData whose DN is derived from its name, e.g. "g1" gives "g1-dn".
pDataObj group(const QString &name)
{
    pDataObj record(new GroupData);
    record->setValueAt(GroupData::e_group_name, name);
    record->setValueAt(GroupData::e_DN, name + "-dn");
    return record;
}
}

class TestDiffDataPoll : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_fixture.setUp()); }

    // The responder lambda reads m_service through this, so scripts a test changes after init take
    // effect on later requests. m_reports is reset before its address is registered as the
    // callback context.
    void init()
    {
        QVERIFY(m_fixture.startServer());
        m_service = DiffService();
        m_fixture.server->setResponder([this](const Request &request) { return m_service.answer(request); });
        m_handler = std::make_unique<DiffDataPollHandler>(m_fixture.host());
        m_handler->setAuthentication("alice", "pw");
        m_handler->setToken("pub_{s}");
        m_handler->setMode(1);
        m_reports = Reports();
        m_handler->setResultCallback({&Reports::onResult, &m_reports});
    }

    // The handler is destroyed before the server; init builds both again for the next test.
    void cleanup()
    {
        m_handler.reset();
        m_fixture.server.reset();
    }

    void cleanupTestCase() { CurlReqManager::shutdown(); }

    // A successful reset starts the timer and sends the first status poll
    // before it is reported.
    void resetStartsPolling()
    {
        // With a 60 s interval only the immediate poll happens within the test, so exactly two
        // requests are expected.
        m_handler->setPollInterval(60000);
        m_handler->resetDiffData();
        QVERIFY(m_reports.waitFor(1));
        QCOMPARE(m_reports.list.first().kind, int(DiffDataPollHandler::ResetDone));
        QCOMPARE(m_reports.list.first().error, 0);
        QVERIFY(m_handler->isPolling());

        QVERIFY(m_reports.waitFor(2));
        QCOMPARE(m_reports.list.at(1).kind, int(DiffDataPollHandler::StatusPolled));
        const QList<Request> requests = m_fixture.server->requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.first().body, QByteArray("Action=Reset"));
        QCOMPARE(requests.at(1).body, QByteArray("Action=GetStatusAndKeep"));
        QCOMPARE(requests.at(1).header("token"), QByteArray("pub_{s}"));
        QCOMPARE(requests.at(1).header("Authorization"), "Basic " + QByteArray("alice:pw").toBase64());
    }

    // The timer keeps polling without waiting for anything else.
    void pollsAtTheInterval()
    {
        // Each received request wakes the loop until three status polls are recorded, or a 15 s
        // gap with no request ends it.
        QSignalSpy received(m_fixture.server.get(), &ScriptedHttpsServer::requestReceived);
        m_handler->setPollInterval(20);
        m_handler->resetDiffData();
        while (countBodies(m_fixture.server->requests(), "Action=GetStatusAndKeep") < 3
               && received.wait(15000)) {
        }
        QVERIFY(countBodies(m_fixture.server->requests(), "Action=GetStatusAndKeep") >= 3);
        m_handler->stopPolling();
        QVERIFY(!m_reports.list.isEmpty());
    }

    void failedResetStartsNothing()
    {
        m_service.reset = reply(401);
        m_handler->setPollInterval(60000);
        m_handler->resetDiffData();
        QVERIFY(m_reports.waitFor(1));
        // An HTTP 401 on reset reports -8, and no timer or poll follows, so processing events
        // still leaves only the reset request.
        QCOMPARE(m_reports.list.first().error, -8);
        QVERIFY(!m_handler->isPolling());
        QCoreApplication::processEvents();
        QCOMPARE(m_fixture.server->requests().size(), 1);
    }

    void intervalZeroStartsNothing()
    {
        // An interval of 0 lets the reset succeed but keeps polling off, and a later startPolling
        // is refused as well.
        m_handler->setPollInterval(0);
        m_handler->resetDiffData();
        QVERIFY(m_reports.waitFor(1));
        QCOMPARE(m_reports.list.first().error, 0);
        QVERIFY(!m_handler->isPolling());
        m_handler->startPolling();
        QVERIFY(!m_handler->isPolling());
        QCoreApplication::processEvents();
        QCOMPARE(m_fixture.server->requests().size(), 1);
    }

    // Restarting while a poll is unanswered: the immediate poll is refused.
    void startWhilePollInFlight()
    {
        // The status request is held unanswered until dropConnections.
        m_service.status = {Behaviour::Stall, 200, QByteArray(), 0, 1};
        m_handler->setPollInterval(60000);
        QSignalSpy received(m_fixture.server.get(), &ScriptedHttpsServer::requestReceived);
        m_handler->startPolling();
        QVERIFY(received.wait(15000));
        QCOMPARE(m_fixture.server->requests().size(), 1);
        // A restart while that poll is open is reported at once as StatusPolled with -14, and
        // polling stays on; dropping the connection then ends the first poll with NoStatus.
        m_handler->startPolling();
        QVERIFY(m_reports.waitFor(1));
        QCOMPARE(m_reports.list.first().kind, int(DiffDataPollHandler::StatusPolled));
        QCOMPARE(m_reports.list.first().error, -14);
        QVERIFY(m_handler->isPolling());
        m_fixture.server->dropConnections();
        QVERIFY(m_reports.waitFor(2));
        QCOMPARE(m_reports.list.at(1).error, int(StorageStatus::NoStatus));
    }

    // A late answer is not reported, but its values are kept.
    void answerAfterStopIsNotReported()
    {
        // Headers delayed by 200 ms leave time to stop polling after the request has arrived but
        // before it is answered.
        m_service.status = reply(200, "Count=4&Dirty=True");
        m_service.status.behaviour = Behaviour::DelayedHeaders;
        m_service.status.delayMs = 200;
        m_handler->setPollInterval(60000);
        QSignalSpy received(m_fixture.server.get(), &ScriptedHttpsServer::requestReceived);
        m_handler->startPolling();
        QVERIFY(received.wait(15000));
        QCOMPARE(m_fixture.server->requests().size(), 1);
        m_handler->stopPolling();
        // The late answer still sets count to 4 and dirty, yet nothing is reported.
        QVERIFY(QTest::qWaitFor([&] { return m_handler->count() == 4; }, 15000));
        QVERIFY(m_handler->isDirty());
        QCoreApplication::processEvents();
        QVERIFY(m_reports.list.isEmpty());
    }

    void countAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("count");
        // An empty value gives 0; another key, a second '=' or an empty body give -1 and keep the
        // earlier 5; a 401 gives -8 and clears the count to 0.
        QTest::newRow("Count=7") << 200 << QByteArray("Count=7") << 0 << 7;
        QTest::newRow("Count= gives 0") << 200 << QByteArray("Count=") << 0 << 0;
        QTest::newRow("other key") << 200 << QByteArray("Total=7") << -1 << 5;
        QTest::newRow("two separators") << 200 << QByteArray("Count=7=8") << -1 << 5;
        QTest::newRow("empty") << 200 << QByteArray() << -1 << 5;
        QTest::newRow("401 clears") << 401 << QByteArray() << -8 << 0;
    }

    void countAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, error);
        QFETCH(int, count);
        m_handler->setMode(0);
        m_handler->setPollInterval(60000);
        // Mode 0 polls the count action; this first answer sets count 5 as the baseline the rows
        // compare against.
        m_service.count = reply(200, "Count=5");
        m_handler->startPolling();
        QVERIFY(m_reports.waitFor(1));
        QCOMPARE(m_handler->count(), 5);

        m_service.count = reply(status, body);
        // Deferred deletions pending from the first poll run before the second poll starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_handler->poll();
        QVERIFY(m_reports.waitFor(2));
        QCOMPARE(m_reports.list.at(1).kind, int(DiffDataPollHandler::CountPolled));
        QCOMPARE(m_reports.list.at(1).error, error);
        QCOMPARE(m_handler->count(), count);
    }

    void statusAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("dirty");
        // Only "True" in exactly that case sets dirty; an unreadable body or a 401 keeps count 5,
        // unlike the count action's 401, which clears it.
        QTest::newRow("dirty") << 200 << QByteArray("Count=3&Dirty=True") << 0 << 3 << true;
        QTest::newRow("lower-case true is not dirty") << 200 << QByteArray("Count=3&Dirty=true") << 0 << 3 << false;
        QTest::newRow("unreadable") << 200 << QByteArray("garbage") << -1 << 5 << false;
        QTest::newRow("empty") << 200 << QByteArray() << -1 << 5 << false;
        QTest::newRow("401") << 401 << QByteArray() << -8 << 5 << false;
    }

    void statusAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, error);
        QFETCH(int, count);
        QFETCH(bool, dirty);
        m_handler->setPollInterval(60000);
        m_service.status = reply(200, "Count=5&Dirty=True");
        m_handler->startPolling();
        QVERIFY(m_reports.waitFor(1));
        QVERIFY(m_handler->isDirty());

        m_service.status = reply(status, body);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_handler->poll();
        QVERIFY(m_reports.waitFor(2));
        QCOMPARE(m_reports.list.at(1).kind, int(DiffDataPollHandler::StatusPolled));
        QCOMPARE(m_reports.list.at(1).error, error);
        QCOMPARE(m_handler->count(), count);
        QCOMPARE(m_handler->isDirty(), dirty);
    }

    void fetch_data()
    {
        QTest::addColumn<bool>("gzip");
        QTest::newRow("plain") << false;
        QTest::newRow("gzip") << true;
    }

    // Fetched changes are appended and handed out once.
    void fetch()
    {
        QFETCH(bool, gzip);
        QByteArray xml = dataSet({{DataSet::e_write, group("g1")}, {DataSet::e_delete, group("g2")}}, {0, 0});
        if (gzip) {
            // Returns true for gzip, and the fetch then carries Accept-Encoding: gzip, as checked
            // below.
            QVERIFY(m_handler->setEncoding("gzip"));
            QByteArray packed;
            QVERIFY(gzipCompress(xml, packed));
            xml = packed;
        }
        m_service.fetch = reply(200, xml);
        QVERIFY(!m_handler->hasData());
        m_handler->getDiffData();
        QVERIFY(m_reports.waitFor(1));
        QCOMPARE(m_reports.list.first().kind, int(DiffDataPollHandler::DataFetched));
        QCOMPARE(m_reports.list.first().error, 0);
        QCOMPARE(m_fixture.server->requests().first().header("Accept-Encoding"),
                 gzip ? QByteArray("gzip") : QByteArray());
        QVERIFY(m_handler->hasData());
        const DataSetItemList items = m_handler->takeData();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(1).opt, int(DataSet::e_delete));
        QCOMPARE(items.at(1).data->value(GroupData::e_group_name), QStringLiteral("g2"));
        // takeData hands the items out once; a second call returns an empty list.
        QVERIFY(m_handler->takeData().isEmpty());
    }

    void unreadableFetchIsAnError()
    {
        // "identity" is not accepted, and the fetch goes out without Accept-Encoding.
        QVERIFY(!m_handler->setEncoding("identity"));
        // A body that does not parse as a data set reports -1 and leaves no data behind.
        m_service.fetch = reply(200, "<not a data set>");
        m_handler->getDiffData();
        QVERIFY(m_reports.waitFor(1));
        QCOMPARE(m_reports.list.first().error, -1);
        QVERIFY(!m_handler->hasData());
    }

private:
    // The fixture is set up once for all tests, while its server is restarted in each init.
    DataStorageFixture m_fixture;
    DiffService m_service;
    std::unique_ptr<DiffDataPollHandler> m_handler;
    Reports m_reports;
};

QTEST_GUILESS_MAIN(TestDiffDataPoll)
#include "tst_diffdatapoll.moc"
