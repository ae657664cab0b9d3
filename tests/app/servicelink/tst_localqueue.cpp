/*
 * Runs the pages' sequential storage queue in local mode over a throw-away database, recording
 * everything it reports. initTestCase forces local mode, registers the recording handler, and
 * creates the power user that later requests authenticate as. cleanup runs after every test and
 * waits until the queue is idle before emptying the log, so each test starts with nothing recorded
 * and nothing pending. The tests cover spacing between session starts, refusal while an exclusive
 * item is queued, refusal of missing credentials, hints carried by write sessions, and deleting
 * users. The database persists across tests, so later reads also see earlier writes.
 */
#include "tests/app/servicelink/QueueTestSupport.h"

#include "app/servicelink/SequentialQueue.h"
#include "app/servicelink/SequentialStorageAccessHelper.h"
#include "app/servicelink/ServiceHandler.h"

#include "common/ConfigHandler.h"
#include "model/GroupData.h"
#include "model/StatusCodes.h"
#include "model/UserData.h"
#include "tests/support/TempEnvironment.h"

#include <QTemporaryDir>

#include <memory>

using namespace QueueTest;
using pAsyncResult = StorageAccessHelper::pAsyncResult;
using Hints = StorageAccessHelper::SessionCustomData;

namespace {
const QString kPowerUser = QStringLiteral("chief");
const QString kPowerPassword = QStringLiteral("Ch1efPw9");
const UserCredentialPair kPower{kPowerUser, kPowerPassword};

// Keeps only User records, in their returned order.
QStringList userNames(const QList<pDataObj> &records)
{
    QStringList names;
    for (const pDataObj &record : records) {
        if (record->typeName() == QLatin1String("User"))
            names.append(record->value(UserData::e_user_name));
    }
    return names;
}

// Builds one group record with the given name, ready to pass as a write.
pDataObj makeGroup(const QString &name)
{
    auto group = QSharedPointer<GroupData>::create();
    group->setValue(GroupData::e_group_name, name);
    group->setValue(GroupData::e_DN, QStringLiteral("NULL"));
    return group;
}
}

// The pages' storage queue in local mode, over a throw-away database.
class TestLocalQueue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void readsStartApartAndNeverInsideTheCall();
    void exclusiveItemRefusesOthers();
    void requestsWithoutCredentialsAreRefused_data();
    void requestsWithoutCredentialsAreRefused();
    void writeSessionCarriesTheHints();
    void usersAreDeletedAsThePrivateUser();

private:
    // Queues `result`'s recorder, or fails when it was refused.
    static bool track(const pAsyncResult &result, Log *log, const QString &name,
                      std::function<void()> then = {})
    {
        // A null result or a nonzero status means the queue refused the request. No recorder is
        // attached then, so the caller's QVERIFY fails.
        if (!result || result->status != 0)
            return false;
        result->finishedDelegate.reset(new FinishedRecorder(log, name, std::move(then)));
        return true;
    }

    std::unique_ptr<TempEnvironment> m_env;
    QTemporaryDir m_programFolder;
    Log m_log;
};

void TestLocalQueue::initTestCase()
{
    m_env = std::make_unique<TempEnvironment>();
    QVERIFY(m_env->isValid());
    ConfigHandler::setProgramFolder(m_programFolder.path());
    // Local mode is written to the ini before the first isRemoteMode check.
    QVERIFY(ConfigHandler::instance()->setValue(ConfigHandlerKey::DaemonExecutionEnable,
                                                QStringLiteral("False")));
    QVERIFY(!ServiceHandler::isRemoteMode());
    // Must come before the first request, or its session events would go unrecorded.
    registerMainHandler(&m_log);

    SequentialStorageAccessHelper helper;
    const pAsyncResult created = helper.createPowerUser(kPowerUser, kPowerPassword);
    QVERIFY(track(created, &m_log, QStringLiteral("power user")));
    QVERIFY(m_log.waitFor(QStringLiteral("power user")));
    QCOMPARE(m_log.find(QStringLiteral("power user"))->status, 0);
    // One write, answered with code 0.
    QCOMPARE(m_log.find(QStringLiteral("power user"))->codes, QList<int>{0});
    // Qt calls cleanup only after test functions, so it is called by hand here to drop the
    // power-user entries.
    cleanup();
}

void TestLocalQueue::cleanup()
{
    // Every test leaves the queue idle.
    QVERIFY(QTest::qWaitFor([] { return __SequentialStorageAccessHelper::SequentialQueue::instance().isIdle(); }));
    m_log = Log();
}

void TestLocalQueue::readsStartApartAndNeverInsideTheCall()
{
    SequentialStorageAccessHelper helper;
    helper.customData = hintsText(QStringLiteral("usermanage"));
    const qint64 queuedAt = testClock().elapsed();
    const pAsyncResult first = helper.readPowerUser();
    const pAsyncResult second = helper.AuthAndGetUserDataAsync(kPower);
    QVERIFY(track(first, &m_log, QStringLiteral("first")));
    QVERIFY(track(second, &m_log, QStringLiteral("second")));
    // Nothing has run yet: queuing never completes a request, or starts its session, inside the
    // call.
    QVERIFY(m_log.finished.isEmpty());
    QVERIFY(m_log.sessions.isEmpty());

    // The queue runs in order, so once "second" is recorded, "first" is too.
    QVERIFY(m_log.waitFor(QStringLiteral("second")));
    const Finished *one = m_log.find(QStringLiteral("first"));
    const Finished *two = m_log.find(QStringLiteral("second"));
    QVERIFY(one);
    QCOMPARE(one->status, 0);
    QCOMPARE(userNames(one->records), QStringList{kPowerUser});
    QCOMPARE(two->status, 0);
    QCOMPARE(userNames(two->records), QStringList{kPowerUser});

    // Millisecond clocks: a 100 ms gap may read as 99.
    const QList<SessionRecord> starts = m_log.sessionsWith(QStringLiteral("Start"));
    QCOMPARE(starts.size(), 2);
    // Each session start comes at least about 100 ms after its trigger: the first after queuing,
    // the second after the first finished. For example, queuing at 1000 ms and a start at 1099 ms
    // passes.
    QVERIFY2(starts.at(0).atMs - queuedAt >= 99, qPrintable(QString::number(starts.at(0).atMs - queuedAt)));
    QVERIFY2(starts.at(1).atMs - one->atMs >= 99, qPrintable(QString::number(starts.at(1).atMs - one->atMs)));
    // The helper's customData reaches the session record. Here it is checked on the first start
    // only.
    QCOMPARE(hintOf(starts.at(0).customData, Hints::e_SourceHint), QStringLiteral("usermanage"));
}

// An exclusive item is accepted behind a plain one; from then on, and until
// the queue has moved past it, everything else is refused and never called
// back, also a request made from its own completion.
void TestLocalQueue::exclusiveItemRefusesOthers()
{
    SequentialStorageAccessHelper page;
    page.customData = hintsText(QStringLiteral("usermanage"));
    SequentialStorageAccessHelper import;
    import.customData = hintsText(QStringLiteral("devicelistmanage"), true);

    // Queued before the exclusive item, so this one is still accepted and finishes first.
    QVERIFY(track(page.readPowerUser(), &m_log, QStringLiteral("before")));
    pAsyncResult fromCompletion;
    // The completion callback runs inside onFinished of the exclusive item, while the queue has
    // not yet moved past it.
    QVERIFY(track(import.readAsPrivateUser(nullptr), &m_log, QStringLiteral("exclusive"), [&] {
        fromCompletion = page.readPowerUser();
        track(fromCompletion, &m_log, QStringLiteral("from completion"));
    }));
    const pAsyncResult refused = page.readPowerUser();
    QCOMPARE(refused->status, int(StorageStatus::Busy));
    // A recorder is attached by hand so that the final counts can prove this refused request is
    // never called back.
    refused->finishedDelegate.reset(new FinishedRecorder(&m_log, QStringLiteral("refused")));
    // The exclusive item's own helper is refused as well.
    QCOMPARE(import.readPowerUser()->status, int(StorageStatus::Busy));

    QVERIFY(m_log.waitFor(QStringLiteral("exclusive")));
    QCOMPARE(m_log.finished.first().name, QStringLiteral("before"));
    QVERIFY(fromCompletion);
    QCOMPARE(fromCompletion->status, int(StorageStatus::Busy));

    // The next start step lets requests in again.
    pAsyncResult later;
    // Each try queues a fresh read. Refused tries come back Busy and are dropped, until the queue
    // accepts one.
    QVERIFY(QTest::qWaitFor([&] {
        later = page.readPowerUser();
        return later->status == 0;
    }));
    QVERIFY(track(later, &m_log, QStringLiteral("later")));
    QVERIFY(m_log.waitFor(QStringLiteral("later")));
    QCOMPARE(m_log.finishedCount(QStringLiteral("refused")), 0);
    QCOMPARE(m_log.finishedCount(QStringLiteral("from completion")), 0);
    // Only "before", "exclusive" and "later" were ever called back.
    QCOMPARE(m_log.finished.size(), 3);
}

void TestLocalQueue::requestsWithoutCredentialsAreRefused_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    // 0 reads everything, 1 reads the user's own record, 2 writes a group, and 3 deletes all.
    QTest::addColumn<int>("operation");
    // A default QString stands for a missing name or password.
    QTest::newRow("read, no credentials") << QString() << QString() << 0;
    QTest::newRow("read, no password") << kPowerUser << QString() << 0;
    QTest::newRow("own record, no name") << QString() << kPowerPassword << 1;
    QTest::newRow("write, no credentials") << QString() << QString() << 2;
    QTest::newRow("delete all, no password") << kPowerUser << QString() << 3;
}

void TestLocalQueue::requestsWithoutCredentialsAreRefused()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, operation);
    const UserCredentialPair credentials{user, password};
    SequentialStorageAccessHelper helper;
    pAsyncResult result;
    switch (operation) {
    case 0:
        result = helper.AuthAndReadAsync(credentials, {DataGet::RALL, QString()}, true, nullptr,
                                         QString(), true);
        break;
    case 1:
        result = helper.AuthAndGetUserDataAsync(credentials);
        break;
    case 2:
        result = helper.AuthAndWriteAsync(credentials, {{DataSet::e_write, makeGroup("g")}}, true,
                                          QString(), true);
        break;
    default:
        result = helper.AuthAndDeleteAllAsync(credentials, QString(), true);
        break;
    }
    // Refused at once, without reaching the queue.
    QCOMPARE(result->status, int(StorageStatus::NoSessionUser));
    result->finishedDelegate.reset(new FinishedRecorder(&m_log, QStringLiteral("refused")));
    // A request queued afterwards is answered; the refused one never is.
    QVERIFY(track(helper.readPowerUser(), &m_log, QStringLiteral("after")));
    QVERIFY(m_log.waitFor(QStringLiteral("after")));
    QCOMPARE(m_log.finishedCount(QStringLiteral("refused")), 0);
    // The accepted read produced at least one session record.
    QVERIFY(m_log.sessions.size() >= 1);
}

void TestLocalQueue::writeSessionCarriesTheHints()
{
    SequentialStorageAccessHelper helper;
    // Only the source hint is checked below; it is also used as the destination.
    helper.customData = hintsText(QStringLiteral("devicelistmanager"));
    const pDataObj group = makeGroup(QStringLiteral("lobby"));
    QVERIFY(track(helper.AuthAndWriteAsync(kPower, {{DataSet::e_write, group}}, true, QString(), true),
                  &m_log, QStringLiteral("write")));
    QVERIFY(m_log.waitFor(QStringLiteral("write")));
    QCOMPARE(m_log.find(QStringLiteral("write"))->status, 0);
    QCOMPARE(m_log.find(QStringLiteral("write"))->codes, QList<int>{0});

    const QList<SessionRecord> starts = m_log.sessionsWith(QStringLiteral("Start"));
    const QList<SessionRecord> ends = m_log.sessionsWith(QStringLiteral("End"));
    QCOMPARE(starts.size(), 1);
    QCOMPARE(ends.size(), 1);
    // Expected values for a single-record write session.
    QCOMPARE(starts.first().opt, QStringLiteral("2"));
    QCOMPARE(starts.first().dataCount, QStringLiteral("1"));
    QCOMPARE(hintOf(ends.first().customData, Hints::e_SourceHint), QStringLiteral("devicelistmanager"));
    // A successful session carries no error hint in its End record.
    QVERIFY(hintOf(ends.first().customData, Hints::e_SessionErrorHint).isEmpty());

    QVERIFY(track(helper.AuthAndReadAsync(kPower, {DataGet::RALL, QString()}, true, nullptr, QString(), true),
                  &m_log, QStringLiteral("read")));
    QVERIFY(m_log.waitFor(QStringLiteral("read")));
    QStringList groups;
    for (const pDataObj &record : m_log.find(QStringLiteral("read"))->records) {
        if (record->typeName() == QLatin1String("Group"))
            groups.append(record->value(GroupData::e_group_name));
    }
    // The database holds no other group, so exactly one is listed.
    QCOMPARE(groups, QStringList{QStringLiteral("lobby")});
}

void TestLocalQueue::usersAreDeletedAsThePrivateUser()
{
    SequentialStorageAccessHelper helper;
    // The private user's own write creates the account to delete.
    QVERIFY(track(helper.createPowerUser(QStringLiteral("second"), QStringLiteral("pw")), &m_log,
                  QStringLiteral("second power user")));
    QVERIFY(m_log.waitFor(QStringLiteral("second power user")));

    // Queued before the real delete. The queue runs in order, so waiting for "delete" also
    // guarantees that "absent" was recorded.
    QVERIFY(track(helper.deleteUser(kPowerUser + QStringLiteral("-absent")), &m_log, QStringLiteral("absent")));
    QVERIFY(track(helper.deleteUser(QStringLiteral("second")), &m_log, QStringLiteral("delete")));
    QVERIFY(m_log.waitFor(QStringLiteral("delete")));
    QCOMPARE(m_log.find(QStringLiteral("delete"))->status, 0);
    QCOMPARE(m_log.find(QStringLiteral("delete"))->codes, QList<int>{0});
    QCOMPARE(m_log.find(QStringLiteral("absent"))->codes.size(), 1);
    // The missing user gives a single negative code rather than a failed status, which is not
    // checked.
    QVERIFY(m_log.find(QStringLiteral("absent"))->codes.first() < 0);

    // The read runs as the private user so that every account is listed.
    QVERIFY(track(helper.readAsPrivateUser(nullptr), &m_log, QStringLiteral("users")));
    QVERIFY(m_log.waitFor(QStringLiteral("users")));
    QVERIFY(!userNames(m_log.find(QStringLiteral("users"))->records).contains(QStringLiteral("second")));
    // The first power user from initTestCase is still present.
    QVERIFY(userNames(m_log.find(QStringLiteral("users"))->records).contains(kPowerUser));
}

QTEST_GUILESS_MAIN(TestLocalQueue)
#include "tst_localqueue.moc"
