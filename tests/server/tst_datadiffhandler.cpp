/*
 * Tests DataDiffHandler, which keeps a change buffer for each session and lets one writer hold a
 * transaction, by driving it the way a helper would. init fetches a fresh singleton, starts it and
 * wires a TestHelper to it through connectHelperEventHandlers. cleanup destroys both and checks
 * that no handler entry is left behind. Write sessions are sent on the calling thread as a Start
 * record, item events and an End record, and sync() orders the checks after those queued events.
 * Contender threads make admissions race, to check that two writers never hold the transaction at
 * once and that a ticket releases only its own admission.
 */
#include "server/tracking/DataDiffHandler.h"
#include "server/tracking/DiffEventParams.h"
#include "server/HelperEventCodes.h"
#include "server/HelperEventHandlerMap.h"
#include "server/SessionTokens.h"
#include "server/StorageAccessEventHdlr.h"
#include "server/StorageAccessHelper.h"
#include "server/StorageSessions.h"

#include "model/AccessSessionData.h"
#include "model/GroupData.h"
#include "model/StatusCodes.h"
#include "model/UserData.h"

#include <QLoggingCategory>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>

namespace {
// A user name plus a token; the tests below show that the token prefix pub_, priv_ or sp_ decides
// which sessions a write marks.
struct Session
{
    QString user;
    QString token;
};

pDataObj group(const QString &name)
{
    auto *record = new GroupData;
    record->setValue(GroupData::e_group_name, name);
    return pDataObj(record);
}

// Builds the access-session record a helper sends at the start or end of a write. The id ties
// Start and End together, opt gives the session kind, and the direction is set to Write in every
// record built here.
pDataObj sessionRecord(const Session &session, const QString &id, int opt, const char *startEnd)
{
    auto *record = new AccessSessionData;
    record->setValue(AccessSessionData::e_ID, id);
    record->setValue(AccessSessionData::e_Opt, QString::number(opt));
    record->setValue(AccessSessionData::e_StartEnd, QString::fromLatin1(startEnd));
    record->setValue(AccessSessionData::e_ReadWrite, QStringLiteral("Write"));
    record->setValue(AccessSessionData::e_UserName, session.user);
    record->setValue(AccessSessionData::e_UserToken, session.token);
    return pDataObj(record);
}

// A helper whose item events go to the shared or to the user's own data.
class TestHelper : public StorageAccessEventHdlr
{
public:
    // Tests flip publicBased before each write, so that item events count as shared data or as the
    // user's own data.
    bool isPublicBased() override { return publicBased; }
    bool publicBased = true;
};

// Runs a function on a thread of its own, repeatedly on demand, so that
// tests can make several threads call at the same moment.
class Contender
{
public:
    // The constructor returns only after the worker has stored its session id, so sessionId() does
    // not change afterwards.
    explicit Contender(std::function<bool()> call)
        : m_call(std::move(call)),
          m_thread(QThread::create([this] { run(); }))
    {
        m_thread->start();
        m_ready.acquire();
    }

    // stop is set before go is released, so the woken loop returns instead of calling m_call;
    // wait() joins the thread before any member is destroyed.
    ~Contender()
    {
        m_stop.store(true);
        m_go.release();
        m_thread->wait();
    }

    void go() { m_go.release(); }
    // Waits for the round that go() started.
    bool result()
    {
        // m_result is read only after m_done is acquired, which orders the read after the worker's
        // write.
        m_done.acquire();
        return m_result;
    }
    QString sessionId() const { return m_sessionId; }

private:
    // Each go() runs m_call exactly once and then releases done, so every go() must be paired with
    // one result().
    void run()
    {
        // The id is taken on the worker thread, before ready is released.
        m_sessionId = sessionIdOfThread();
        m_ready.release();
        for (;;) {
            m_go.acquire();
            if (m_stop.load())
                return;
            m_result = m_call();
            m_done.release();
        }
    }

    std::function<bool()> m_call;
    // The thread is created in the initializer list but started only in the constructor body, once
    // the semaphores declared below exist.
    std::unique_ptr<QThread> m_thread;
    QSemaphore m_ready;
    QSemaphore m_go;
    QSemaphore m_done;
    std::atomic_bool m_stop{false};
    bool m_result = false;
    QString m_sessionId;
};
}

class TestDataDiffHandler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void postsBeforeStartAreDropped();
    void stopGivesDataLockBackAndDropsPosts();
    void expireInterval_data();
    void expireInterval();
    void resetDropsBufferedChanges();
    void publicWriteMarksEveryOtherPublicSession();
    void privateWriteMarksSameUsersOtherPrivateSessions();
    void answersWhileAnotherSessionHoldsTransaction();
    void dirtyOwnBufferRefusedUntilFetched();
    void unknownSessionRefused();
    void onlyHoldersEndReleasesTransaction();
    void writeWithoutEndRecordGivesTransactionBack();
    void earlierSessionsNeverReleaseNewerAdmission();
    void sameSessionWritesHoldTransactionUntilBothEnd();
    void logoutRemovesEverySessionOfUser();
    void concurrentAdmissionsNeverBothSucceed_data();
    void concurrentAdmissionsNeverBothSucceed();
    void waitingResetSeesItsOwnBuffer();
    void nestedSessionsInsideDeletionComplete();

private:
    void reset(const Session &session, int ms = -1);
    // Returns once the worker has handled everything posted before.
    void sync();
    bool admit(const Session &session, bool &inTransaction, bool take = true);
    // One write session of `session` on this thread, as a helper sends it.
    void writeSession(const Session &session, const DataObjList &records, bool publicBased, int opt = 2);
    int count(const Session &session);

    // The singleton from instance() is fetched again in init, because cleanup destroys it after
    // every test.
    DataDiffHandler *m_handler = nullptr;
    std::unique_ptr<TestHelper> m_helper;
};

void TestDataDiffHandler::initTestCase()
{
    // Turns off debug messages of the default logging category for the whole run.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
}

void TestDataDiffHandler::init()
{
    m_handler = DataDiffHandler::instance();
    // The handler must be started before any test posts anything, since posts to a handler that is
    // not started are dropped.
    m_handler->start();
    m_helper = std::make_unique<TestHelper>();
    connectHelperEventHandlers(m_helper.get());
}

void TestDataDiffHandler::cleanup()
{
    m_helper.reset();
    DataDiffHandler::destroyInstance();
    // Destroying the handler must leave no entry under key 1 of HelperEventHandlerMap.
    QVERIFY(HelperEventHandlerMap::value(1).isNull());
}

void TestDataDiffHandler::reset(const Session &session, int ms)
{
    m_handler->resetDiffData(session.user, session.token, ms);
}

void TestDataDiffHandler::sync()
{
    // Resets a session that no test ever reads, so calling it has no effect on what the tests
    // check.
    m_handler->resetDiffData(QStringLiteral("sync"), QStringLiteral("priv_sync"), -1);
}

bool TestDataDiffHandler::admit(const Session &session, bool &inTransaction, bool take)
{
    // The handler returns 0 on admission, so admit negates it. take asks for the transaction, and
    // inTransaction tells whether a transaction is held after the call, by this session or by
    // another.
    return !m_handler->aquireStateSetOtherUserDirty(session.user, session.token, take, inTransaction);
}

void TestDataDiffHandler::writeSession(const Session &session, const DataObjList &records, bool publicBased, int opt)
{
    // Start and End carry the same thread-derived id, so both belong to one write session.
    const QString id = sessionIdOfThread();
    m_helper->publicBased = publicBased;
    m_helper->notifySessionWritten(sessionRecord(session, id, opt, "Start"), publicBased, 0);
    for (const pDataObj &record : records)
        m_helper->notifyDataWritten({DataSet::e_write, record}, 0);
    m_helper->notifySessionWritten(sessionRecord(session, id, opt, "End"), publicBased, 0);
}

int TestDataDiffHandler::count(const Session &session)
{
    return m_handler->getDiffDataCount(session.user, session.token);
}

void TestDataDiffHandler::postsBeforeStartAreDropped()
{
    // Replaces the instance that init started with one that was never started.
    DataDiffHandler::destroyInstance();
    m_handler = DataDiffHandler::instance();
    QVERIFY(!m_handler->isStarted());
    const Session a{"a", "pub_a"};
    reset(a);
    m_handler->removeDiffData(a.user, a.token);
    // -1 marks an unknown session: the reset made before start was dropped.
    QCOMPARE(count(a), -1);
    bool inTransaction = true;
    // Before start, admission is refused and no transaction is reported.
    QVERIFY(!admit(a, inTransaction));
    QVERIFY(!inTransaction);

    m_handler->start();
    QVERIFY(m_handler->isStarted());
    reset(a);
    QCOMPARE(count(a), 0);
}

void TestDataDiffHandler::stopGivesDataLockBackAndDropsPosts()
{
    const Session a{"a", "pub_a"};
    const Session b{"b", "pub_b"};
    reset(a);
    // A Start with no End leaves a write session open when the handler stops.
    m_helper->notifySessionWritten(sessionRecord(a, "0xcut", 2, "Start"), true, 0);
    sync();
    m_handler->stop();
    QVERIFY(!m_handler->isStarted());
    QCOMPARE(count(a), 0); // answers: the cut-off write session no longer holds the data lock
    reset(b);
    // After stop, b's reset is dropped just as it would be before start.
    QCOMPARE(count(b), -1);
}

void TestDataDiffHandler::expireInterval_data()
{
    QTest::addColumn<int>("ms");
    QTest::addColumn<int>("effective");
    // Values of zero or below fall back to 60000 ms, and values above 86400000 ms (24 × 3600 ×
    // 1000, one day) are capped there.
    QTest::newRow("zero") << 0 << 60000;
    QTest::newRow("negative") << -5 << 60000;
    QTest::newRow("plain") << 1500 << 1500;
    QTest::newRow("above a day") << 90000000 << 86400000;
}

void TestDataDiffHandler::expireInterval()
{
    QFETCH(int, ms);
    QFETCH(int, effective);
    m_handler->setExpireInterval(ms);
    QCOMPARE(m_handler->expireInterval(), effective);
    const Session a{"a", "pub_a"};
    reset(a);
    QCOMPARE(count(a), 0); // a reset session lives
}

void TestDataDiffHandler::resetDropsBufferedChanges()
{
    const Session a{"a", "pub_a"};
    const Session b{"b", "pub_b"};
    reset(a, 30000);
    reset(b, 30000);
    // a's public write leaves one change in b's buffer; the second reset of b empties it and
    // clears the dirty flag.
    writeSession(a, {group("g1")}, true);
    sync();
    QCOMPARE(count(b), 1);
    reset(b);
    QCOMPARE(count(b), 0);
    bool dirty = true;
    int items = -1;
    // For a known session, getDirtyState returns 0 and fills in the dirty flag and the number of
    // buffered items.
    QCOMPARE(m_handler->getDirtyState(b.user, b.token, dirty, items), 0);
    QVERIFY(!dirty);
    QCOMPARE(items, 0);
}

void TestDataDiffHandler::publicWriteMarksEveryOtherPublicSession()
{
    const Session writer{"a", "pub_a"};
    // The public sessions include a second pub_ token of a and an sp_ session; the private ones
    // include a's own priv_ token.
    const QList<Session> publicOthers{{"b", "pub_b"}, {"a", "pub_a2"}, {"p", "sp_p"}};
    const QList<Session> privates{{"a", "priv_a"}, {"c", "priv_c"}};
    reset(writer);
    for (const Session &session : publicOthers + privates)
        reset(session);

    bool inTransaction = false;
    // Admission without take marks the other public sessions dirty before any data arrives, and it
    // holds no transaction.
    QVERIFY(admit(writer, inTransaction, false));
    QVERIFY(!inTransaction);
    for (const Session &session : publicOthers) {
        bool dirty = false;
        int items = -1;
        QCOMPARE(m_handler->getDirtyState(session.user, session.token, dirty, items), 0);
        QVERIFY2(dirty, qPrintable(session.token));
    }
    for (const Session &session : privates + QList<Session>{writer}) {
        bool dirty = true;
        int items = -1;
        QCOMPARE(m_handler->getDirtyState(session.user, session.token, dirty, items), 0);
        QVERIFY2(!dirty, qPrintable(session.token));
    }

    // Each written item becomes one change in every marked session, so two groups give a count of
    // 2, while the writer and the private sessions get nothing.
    writeSession(writer, {group("g1"), group("g2")}, true);
    sync();
    for (const Session &session : publicOthers)
        QCOMPARE(count(session), 2);
    for (const Session &session : privates + QList<Session>{writer})
        QCOMPARE(count(session), 0);
}

void TestDataDiffHandler::privateWriteMarksSameUsersOtherPrivateSessions()
{
    // A private write touches only the same user's other private sessions. Public sessions,
    // including those of the same user, and other users' private sessions stay clean.
    const Session writer{"u", "priv_1"};
    const Session sameUser{"u", "priv_2"};
    const QList<Session> untouched{{"v", "priv_3"}, {"u", "pub_4"}, {"w", "pub_5"}};
    reset(writer);
    reset(sameUser);
    for (const Session &session : untouched)
        reset(session);

    bool inTransaction = false;
    QVERIFY(admit(writer, inTransaction, false));
    writeSession(writer, {group("g1")}, false);
    sync();

    bool dirty = false;
    int items = 0;
    QCOMPARE(m_handler->getDirtyState(sameUser.user, sameUser.token, dirty, items), 0);
    QVERIFY(dirty);
    QCOMPARE(items, 1);
    for (const Session &session : untouched) {
        QCOMPARE(m_handler->getDirtyState(session.user, session.token, dirty, items), 0);
        QVERIFY2(!dirty, qPrintable(session.token));
        QCOMPARE(items, 0);
    }
}

void TestDataDiffHandler::answersWhileAnotherSessionHoldsTransaction()
{
    const Session a{"a", "pub_a"};
    const Session b{"b", "pub_b"};
    const Session unknown{"x", "pub_x"};
    reset(a);
    reset(b);
    writeSession(a, {group("g0")}, true); // unchecked write: one change waits for b
    sync();
    QCOMPARE(count(b), 1);
    // A reply that cannot be built takes nothing out.
    QVERIFY(!m_handler->fetchDiffData(b.user, b.token, [](const DataSetItemList &items) {
        // The callback rejects any non-empty list, so the fetch fails and the single change stays
        // in the buffer.
        return items.isEmpty();
    }));
    QCOMPARE(count(b), 1);
    // getDiffData hands the change over and empties the buffer.
    QVERIFY(m_handler->getDiffData(b.user, b.token).size() == 1);
    QCOMPARE(count(b), 0);
    writeSession(a, {group("g1")}, true);
    sync();

    bool inTransaction = false;
    // With take, a now holds the transaction, so inTransaction comes back true.
    QVERIFY(admit(a, inTransaction));
    QVERIFY(inTransaction);

    // While a holds the transaction, b reads a count of 0 and getDiffData returns nothing, yet g1
    // is kept and counted again once the transaction ends.
    QCOMPARE(count(b), 0);
    bool dirty = false;
    int items = -1;
    QCOMPARE(m_handler->getDirtyState(b.user, b.token, dirty, items), 0);
    QVERIFY(dirty);
    QCOMPARE(items, 0);
    QVERIFY(m_handler->getDiffData(b.user, b.token).isEmpty());
    QVERIFY(!admit(b, inTransaction));
    QVERIFY(inTransaction); // -14

    QCOMPARE(m_handler->getDirtyState(a.user, a.token, dirty, items), 0);
    QVERIFY(!dirty);
    QCOMPARE(count(unknown), -1);
    // For an unknown session, getDirtyState returns -1 and sets items to -1.
    QCOMPARE(m_handler->getDirtyState(unknown.user, unknown.token, dirty, items), -1);
    QCOMPARE(items, -1);

    // The End record of a's write gives the transaction back.
    writeSession(a, {group("g2")}, true);
    sync();
    QCOMPARE(count(b), 2); // the change kept from before, and g2
    QVERIFY(!admit(b, inTransaction));
    QVERIFY(!inTransaction); // -4: b has not read the changes yet
}

void TestDataDiffHandler::dirtyOwnBufferRefusedUntilFetched()
{
    const Session a{"a", "pub_a"};
    const Session b{"b", "pub_b"};
    reset(a);
    reset(b);
    bool inTransaction = false;
    QVERIFY(admit(a, inTransaction));
    writeSession(a, {group("g1")}, true);
    sync();

    // Refusal repeats while b's buffer holds the unread g1, and being refused clears nothing.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QVERIFY(!admit(b, inTransaction));
        QVERIFY(!inTransaction);
    }
    const DataSetItemList changes = m_handler->getDiffData(b.user, b.token);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().data->value(GroupData::e_group_name), QStringLiteral("g1"));
    // Once b has fetched its changes, it is admitted and holds the transaction itself.
    QVERIFY(admit(b, inTransaction));
    QVERIFY(inTransaction);
}

void TestDataDiffHandler::unknownSessionRefused()
{
    bool inTransaction = true;
    QVERIFY(!admit({"x", "pub_x"}, inTransaction));
    QVERIFY(!inTransaction);
    QVERIFY(m_handler->getDiffData("x", "pub_x").isEmpty());
}

void TestDataDiffHandler::onlyHoldersEndReleasesTransaction()
{
    const Session a{"a", "pub_a"};
    const Session b{"b", "priv_b"};
    reset(a);
    reset(b);
    bool inTransaction = false;
    QVERIFY(admit(a, inTransaction));

    // Another writer's session ends (say, an unchecked delete-all).
    m_helper->notifySessionWritten(sessionRecord(b, "0xother", 3, "Start"), false, 0);
    m_helper->notifySessionWritten(sessionRecord(b, "0xother", 3, "End"), false, 0);
    sync();
    QVERIFY(!admit(b, inTransaction));
    QVERIFY(inTransaction);

    // Even an empty write session of a ends with its End record, and that End frees the
    // transaction.
    writeSession(a, {}, true);
    sync();
    QVERIFY(admit(b, inTransaction));
}

void TestDataDiffHandler::writeWithoutEndRecordGivesTransactionBack()
{
    const Session a{"a", "pub_a"};
    const Session b{"b", "priv_b"};
    reset(a);
    reset(b);
    bool inTransaction = false;
    quint64 ticket = 0;
    // The ticket names this admission; releaseAdmission with any other value leaves the
    // transaction held.
    QVERIFY(!m_handler->aquireStateSetOtherUserDirty(a.user, a.token, true, inTransaction, &ticket));
    QVERIFY(ticket != 0);

    // The write of a was admitted, then failed (say, a wrong password)
    // without sending its session records, and its session was released.
    m_handler->releaseAdmission(ticket + 1);
    sync();
    QVERIFY(!admit(b, inTransaction));
    QVERIFY(inTransaction);

    m_handler->releaseAdmission(ticket);
    sync();
    QVERIFY(admit(b, inTransaction));
}

void TestDataDiffHandler::earlierSessionsNeverReleaseNewerAdmission()
{
    const Session a{"a", "pub_a"};
    const Session b{"b", "priv_b"};
    reset(a);
    reset(b);
    for (int round = 0; round < 300; ++round) {
        // An unchecked write of a on this thread whose End record, and the
        // release of an earlier admission of a, are still queued behind
        // other work when a's next write is admitted.
        bool inTransaction = false;
        quint64 earlier = 0;
        // Each of the 300 rounds repeats the race, and the 32 keep-alive posts widen the gap
        // between the first admission and its release. b must still be refused after the second
        // admission.
        QVERIFY(!m_handler->aquireStateSetOtherUserDirty(a.user, a.token, true, inTransaction, &earlier));
        writeSession(a, {}, true);
        for (int i = 0; i < 32; ++i)
            m_handler->resetDiffDataExpiration(a.user, a.token);
        m_handler->releaseAdmission(earlier);
        writeSession(a, {}, true);
        quint64 ticket = 0;
        QVERIFY(!m_handler->aquireStateSetOtherUserDirty(a.user, a.token, true, inTransaction, &ticket));
        sync();
        QVERIFY2(!admit(b, inTransaction), qPrintable(QStringLiteral("round %1").arg(round)));
        QVERIFY(inTransaction);
        m_handler->releaseAdmission(ticket);
        sync();
    }
}

void TestDataDiffHandler::sameSessionWritesHoldTransactionUntilBothEnd()
{
    const Session a{"a", "pub_a"};
    const Session b{"b", "priv_b"};
    reset(a);
    reset(b);
    quint64 tickets[2] = {0, 0};
    // The second admission of a comes from another thread, and it succeeds while a already holds
    // the transaction, with a ticket of its own.
    Contender otherThread([this, a, &tickets] {
        bool inTransaction = false;
        return !m_handler->aquireStateSetOtherUserDirty(a.user, a.token, true, inTransaction, &tickets[1]);
    });
    bool inTransaction = false;
    QVERIFY(!m_handler->aquireStateSetOtherUserDirty(a.user, a.token, true, inTransaction, &tickets[0]));
    otherThread.go();
    QVERIFY(otherThread.result());
    QVERIFY(tickets[1] != tickets[0]);

    // Releasing the first ticket alone keeps b out; b is admitted only after both tickets are
    // released.
    for (quint64 ticket : tickets) {
        QVERIFY(!admit(b, inTransaction));
        QVERIFY(inTransaction);
        m_handler->releaseAdmission(ticket);
        sync();
    }
    QVERIFY(admit(b, inTransaction));
}

void TestDataDiffHandler::logoutRemovesEverySessionOfUser()
{
    const QList<Session> userSessions{{"u", "pub_1"}, {"u", "priv_2"}, {"u", "sp_3"}};
    const Session other{"v", "pub_4"};
    const Session system{privateUserName(), systemToken()};
    for (const Session &session : userSessions + QList<Session>{other, system})
        reset(session);

    // Removing one session of u drops all three of u's tokens, while the remove sent for the
    // system session is ignored.
    m_handler->removeDiffData("u", "pub_1");
    m_handler->removeDiffData(system.user, system.token);
    sync();
    for (const Session &session : userSessions)
        QCOMPARE(count(session), -1);
    QCOMPARE(count(other), 0);
    QCOMPARE(count(system), 0);
}

void TestDataDiffHandler::concurrentAdmissionsNeverBothSucceed_data()
{
    QTest::addColumn<QString>("firstUser");
    QTest::addColumn<QString>("firstToken");
    QTest::addColumn<QString>("secondUser");
    QTest::addColumn<QString>("secondToken");
    // Neither write marks the other's buffer, so only the transaction can
    // keep them apart.
    QTest::newRow("two private users") << "u" << "priv_1" << "v" << "priv_2";
    QTest::newRow("public and private") << "u" << "pub_1" << "v" << "priv_2";
}

void TestDataDiffHandler::concurrentAdmissionsNeverBothSucceed()
{
    QFETCH(QString, firstUser);
    QFETCH(QString, firstToken);
    QFETCH(QString, secondUser);
    QFETCH(QString, secondToken);
    const Session sessions[2] = {{firstUser, firstToken}, {secondUser, secondToken}};
    for (const Session &session : sessions)
        reset(session);

    quint64 tickets[2] = {0, 0};
    // Builds the call that a Contender makes: an admission with take that stores its ticket in the
    // given slot.
    auto contend = [this](const Session &session, quint64 *ticket) {
        return [this, session, ticket] {
            bool inTransaction = false;
            return !m_handler->aquireStateSetOtherUserDirty(session.user, session.token, true, inTransaction,
                                                            ticket);
        };
    };
    Contender first(contend(sessions[0], &tickets[0]));
    Contender second(contend(sessions[1], &tickets[1]));

    int wins[2] = {0, 0};
    for (int round = 0; round < 3000; ++round) {
        first.go();
        second.go();
        const bool firstAdmitted = first.result();
        const bool secondAdmitted = second.result();
        // Exactly one of the two admissions must succeed in each round.
        QVERIFY2(firstAdmitted != secondAdmitted, qPrintable(QStringLiteral("round %1").arg(round)));
        const int winner = firstAdmitted ? 0 : 1;
        ++wins[winner];
        // The winner's write ends; the next round starts with a free transaction.
        m_handler->releaseAdmission(tickets[winner]);
        sync();
    }
    QCOMPARE(wins[0] + wins[1], 3000);
}

void TestDataDiffHandler::waitingResetSeesItsOwnBuffer()
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 150;
    std::atomic_int missing{0};
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(QThread::create([this, t, &missing] {
            for (int round = 0; round < kRounds; ++round) {
                // Each round uses a new token, so every reset creates a new session, and the count
                // read straight after it must be 0, never -1.
                const QString token = QStringLiteral("pub_%1_%2").arg(t).arg(round);
                m_handler->resetDiffData(QStringLiteral("login"), token, 30000);
                if (m_handler->getDiffDataCount(QStringLiteral("login"), token) != 0)
                    ++missing;
            }
        }));
        threads.back()->start();
    }
    for (const auto &thread : threads)
        thread->wait();
    QCOMPARE(missing.load(), 0);
}

void TestDataDiffHandler::nestedSessionsInsideDeletionComplete()
{
    const Session deleter{"p", "sp_p"};
    const Session writer{"a", "pub_a"};
    const Session watcher{"b", "pub_b"};
    const Session victim{"v", "pub_v"};
    for (const Session &session : {deleter, writer, watcher, victim})
        reset(session);
    // A session of the delete-user kind brackets the deletion, and other sessions' writes can
    // arrive between its Start and its End.
    const int kDelete = StorageAccessHelper::OptDeleteUserAndAllData().kind;

    // The deleter's Start opens a session that stays open across the checks that follow.
    m_helper->notifySessionWritten(sessionRecord(deleter, "0xdeleter", kDelete, "Start"), false, 0);
    sync();
    // Session checks and keep-alives answer during the deletion.
    QCOMPARE(count(watcher), 0);

    // A checked write of another session between two steps of the deletion.
    bool inTransaction = false;
    QVERIFY(admit(writer, inTransaction));
    writeSession(writer, {group("g1")}, true);
    sync();
    // The nested write completes on its own and reaches the watcher before the deletion ends.
    QCOMPARE(count(watcher), 1);

    auto *deleted = new UserData;
    deleted->setValue(UserData::e_user_name, victim.user);
    // Deleting v's user record inside the session removes v's buffer, which shows as a count of -1
    // after the End.
    m_helper->notifyDataWritten({DataSet::e_delete, pDataObj(deleted)}, 0);
    m_helper->notifySessionWritten(sessionRecord(deleter, "0xdeleter", kDelete, "End"), false, 0);
    sync();

    QCOMPARE(count(victim), -1);
    QCOMPARE(m_handler->getDiffData(watcher.user, watcher.token).size(), 1);
    // The watcher is admitted after reading its change, so the deletion left no transaction held.
    QVERIFY(admit(watcher, inTransaction));
}

QTEST_GUILESS_MAIN(TestDataDiffHandler)
#include "tst_datadiffhandler.moc"
