/*
 * Tests LocalStorageAccessHelper over a fresh temporary database that init() builds and cleanup()
 * tears down. The tests cover failed authentication, the Start, item and End events of reads and
 * writes, the class and token policy, group visibility in reads, the process storage lock shared
 * by concurrent operations, one-shot hints, the power user, and deleting users with their data.
 * EventLog connects directly to a helper's event sender and turns each event into a string such as
 * "W 9 Start 3". HeldOperation parks an operation on its own thread at its Start record, which
 * lets a test run other operations while that one holds the lock. The session acquire and release
 * callbacks are process-wide, so init() and cleanup() set and clear them for each test.
 */
#include "server/InternalHelperEventSender.h"
#include "server/LocalStorageAccessHelper.h"
#include "server/PowerUserNameCache.h"
#include "server/PrivateUserCredentials.h"
#include "server/SessionTokens.h"
#include "server/StorageLock.h"
#include "server/StorageSessions.h"

#include "model/AccessSessionData.h"
#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/GroupVisibleParam.h"
#include "model/UserProfileParam.h"
#include "storage/LocalStorage.h"
#include "tests/support/TempEnvironment.h"
#include "tests/support/TestRecords.h"

#include "RecordLabels.h"

#include <QMutex>
#include <QSemaphore>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>

namespace {
// The private user's name as a QString; tests use it as the owner of shared records and as an
// expected user name.
const QString kPrivate = QString::fromLatin1(LocalStorage::kPrivateUserName);

using TestRecords::device;
using TestRecords::group;
using TestRecords::tieByTags;

// Guards g_messages, because the installed handler can be called from any thread that logs.
QMutex g_messageMutex;
QStringList g_messages;

// Message handler used by deletedUserLeavesNoRows; it keeps only the text and drops the type and
// context.
void collectMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    QMutexLocker lock(&g_messageMutex);
    g_messages.append(text);
}

// Builds the UserData record that an e_createUser item carries; the policy tests vary userClass
// through it.
pDataObj user(const QString &name, const QString &password, const QString &userClass)
{
    auto record = new UserData;
    record->setValue(UserData::e_user_name, name);
    record->setValue(UserData::e_credential, password);
    record->setValue(UserData::e_user_class, userClass);
    return pDataObj(record);
}

// Every event a helper sends, as "W|R <code> <record>", where the record is
// "Start"/"End" (with the DataCount when set) for session records and the
// type name otherwise. Filled from any thread.
class EventLog
{
public:
    // The lambdas capture this, so the log must outlive the helper's sender. DirectConnection
    // records each entry on the emitting thread before the emit returns, and HeldOperation depends
    // on that to stop inside an event. A non-empty tag is put before the direction letter.
    void watch(LocalStorageAccessHelper &helper, const QString &tag = QString())
    {
        auto *sender =
            dynamic_cast<__HelperEventHandler::InternalHelperEventSender *>(helper.sender().data());
        // A failed QVERIFY here returns only from watch, but the failure is still recorded against
        // the running test.
        QVERIFY(sender);
        QObject::connect(sender, &__HelperEventHandler::InternalHelperEventSender::dataWrittenEvent,
                         sender, [this, tag](pDataObj obj, int event, bool, int) {
                             add(tag + "W", obj, event);
                         }, Qt::DirectConnection);
        QObject::connect(sender, &__HelperEventHandler::InternalHelperEventSender::dataReadEvent,
                         sender, [this, tag](pDataObj obj, int event, bool, int) {
                             add(tag + "R", obj, event);
                         }, Qt::DirectConnection);
    }

    QStringList entries() const
    {
        QMutexLocker locker(&m_mutex);
        return m_entries;
    }
    QList<pDataObj> sessionRecords() const
    {
        QMutexLocker locker(&m_mutex);
        return m_sessions;
    }

    // Called with each entry, outside the log's lock, on the sending thread.
    std::function<void(const QString &)> onEntry;

private:
    // For example, a Start session record with DataCount 3 sent as write event 9 becomes "W 9
    // Start 3", and a group record read as event 0 becomes "R 0 Group". A null object is written
    // as "null".
    void add(const QString &direction, const pDataObj &obj, int event)
    {
        QString entry = QString("%1 %2 ").arg(direction).arg(event);
        if (obj && obj->typeName() == QLatin1String(AccessSessionData::kTypeName)) {
            entry += obj->value(AccessSessionData::e_StartEnd);
            const QString count = obj->value(AccessSessionData::e_DataCount);
            if (!count.isEmpty())
                entry += " " + count;
        } else {
            entry += obj ? obj->typeName() : QString("null");
        }
        {
            // Only the list updates run under the lock. onEntry is called after unlocking, so a
            // callback that blocks, as HeldOperation's does, does not stop other threads from
            // logging.
            QMutexLocker locker(&m_mutex);
            m_entries << entry;
            if (obj && obj->typeName() == QLatin1String(AccessSessionData::kTypeName))
                m_sessions << obj;
        }
        if (onEntry)
            onEntry(entry);
    }

    mutable QMutex m_mutex;
    QStringList m_entries;
    QList<pDataObj> m_sessions;
};

// The ids the release hook was told about.
QStringList g_released;
QMutex g_releasedMutex;

// Has the signature of the release callback and ignores the context pointer. It takes a lock
// because HeldOperation threads release sessions too.
void recordRelease(void *, const QString &sessionId)
{
    QMutexLocker locker(&g_releasedMutex);
    g_released << sessionId;
}

// Size of the list that registerSessionId returns for an empty id; failedAuthentication compares
// it before and after a call to show no session was left behind.
int sessionCount()
{
    return registerSessionId(QString()).size();
}

// True only when the lock can be taken at once; it is dropped straight away, so the lock is left
// as it was found.
bool storageLockIsFree()
{
    StorageLock &lock = StorageLock::process();
    if (!lock.tryLock())
        return false;
    lock.unlock();
    return true;
}

// QThread::create runs body on the new thread. The caller owns the thread and must wait() on it
// before the unique_ptr destroys it.
std::unique_ptr<QThread> startThread(std::function<void()> body)
{
    std::unique_ptr<QThread> thread(QThread::create(std::move(body)));
    thread->start();
    return thread;
}

// A read of the shared data, or a write of one shared group "held", on a
// thread of its own that holds the storage lock from its Start record until
// release().
class HeldOperation
{
public:
    // The hook is set before the thread starts, so the Start entry cannot be missed. The
    // constructor then blocks on m_holds until the thread has sent its Start record, so on return
    // the operation sits inside its session and holds the storage lock.
    HeldOperation(const UserCredentialPair &as, bool write)
    {
        log.watch(m_helper);
        const QString start = write ? QStringLiteral("W 9 Start 1") : QStringLiteral("R 9 Start");
        // Runs on the operation's own thread. On the Start entry it wakes the constructor and then
        // parks until release(); every other entry passes straight through.
        log.onEntry = [this, start](const QString &entry) {
            if (entry == start) {
                m_holds.release();
                m_mayGoOn.acquire();
            }
        };
        // The lambda writes session, status and read, which the test may read only after release()
        // has joined the thread.
        m_thread = startThread([this, as, write] {
            // This thread's session id, which tests compare with the last id the release hook
            // received.
            session = sessionIdOfThread();
            QList<int> codes;
            status = write ? m_helper.AuthAndWrite(as, {{DataSet::e_write, group("held", kPrivate)}},
                                                   true, &codes, systemToken(), true)
                           : m_helper.AuthAndRead(as, {DataGet::RALL, QString()}, true, &read,
                                                  nullptr, systemToken(), true);
        });
        m_holds.acquire();
    }

    ~HeldOperation() { release(); }

    // Safe to call twice. The first call wakes the parked Start callback so the operation runs on
    // to End, then joins; after that the thread is finished and later calls return at once.
    void release()
    {
        if (m_thread->isFinished())
            return;
        m_mayGoOn.release();
        m_thread->wait();
    }

    EventLog log;
    // Starts at 1, so a status the thread never set cannot pass for 0.
    std::atomic_int status{1};
    QString session;
    // What a held read returned.
    QList<pDataObj> read;

private:
    // Each operation has its own helper, so its events reach only its own log and never the test's
    // m_log.
    LocalStorageAccessHelper m_helper;
    QSemaphore m_holds;
    QSemaphore m_mayGoOn;
    std::unique_ptr<QThread> m_thread;
};

struct HeldRead : HeldOperation
{
    explicit HeldRead(const UserCredentialPair &as) : HeldOperation(as, false) {}
};

struct HeldWrite : HeldOperation
{
    explicit HeldWrite(const UserCredentialPair &as) : HeldOperation(as, true) {}
};
}

// The helper over a temporary database: its sessions, the storage lock,
// the power user and user deletion.
class TestLocalStorageAccessHelper : public QObject
{
    Q_OBJECT

    std::unique_ptr<TempEnvironment> m_env;
    // The helper under test, made anew in init() after the storage is released.
    std::unique_ptr<LocalStorageAccessHelper> m_helper;
    std::unique_ptr<EventLog> m_log;

    UserCredentialPair privateUser() const { return PrivateUserCredentials(); }

    // Writes a batch as the private user; every item must succeed.
    void seed(const DataSetItemList &items, const UserCredentialPair &as = PrivateUserCredentials(),
              bool publicBased = false)
    {
        // A separate helper, so seeding sends nothing to m_log even when m_log watches m_helper.
        LocalStorageAccessHelper helper;
        QList<int> codes;
        QCOMPARE(helper.AuthAndWrite(as, items, publicBased, &codes, systemToken(), false), 0);
        // Each item's code must be 0; for example, two items expect {0, 0}.
        QCOMPARE(codes, QList<int>(items.size(), 0));
    }

    // Returns the first column of the first row, or -1 when the query fails or returns no row, so
    // a broken query fails a comparison instead of reading as 0.
    int rows(const QString &sql) const
    {
        QSqlQuery query(LocalStorage::instance()->connection());
        if (!query.exec(sql) || !query.next())
            return -1;
        return query.value(0).toInt();
    }
    int count(const QString &table) const { return rows("SELECT count(*) FROM " + table); }
    int groupsOf(const QString &owner) const
    {
        QSqlQuery query(LocalStorage::instance()->connection());
        query.prepare("SELECT count(*) FROM PyloGroup WHERE owner = ?");
        query.addBindValue(owner);
        if (!query.exec() || !query.next())
            return -1;
        return query.value(0).toInt();
    }
    bool userExists(const QString &name)
    {
        pDataObj record;
        // True only when the read as the private user returns 0 and also fills a record.
        return m_helper->readUserAsPrivateUser(name, &record) == 0 && record;
    }

private slots:
    void init()
    {
        // A new temporary environment for each test. LocalStorage::release() drops the previous
        // storage, so the helper made next finds a storage over this environment's database, which
        // must report ready.
        m_env = std::make_unique<TempEnvironment>();
        QVERIFY(m_env->isValid());
        LocalStorage::release();
        m_helper = std::make_unique<LocalStorageAccessHelper>();
        QVERIFY2(LocalStorage::instance()->isReady(),
                 qPrintable(LocalStorage::instance()->startError()));
        m_log = std::make_unique<EventLog>();
        // Every release in every helper goes to recordRelease; clearing g_released lets each test
        // see only its own releases.
        setSessionReleasedCallback({&recordRelease, nullptr});
        g_released.clear();
    }

    void cleanup()
    {
        // The power user's name is kept for the process; drop it with the
        // database this test made.
        const QString name = PowerUserNameCache::name();
        // Deleting the power user must also clear the name cached for the process, which the next
        // line checks.
        if (!name.isEmpty())
            QCOMPARE(m_helper->deleteUser(name), 0);
        QVERIFY(PowerUserNameCache::name().isEmpty());
        // The callbacks are global; clearing them keeps one test's hooks from reaching the next
        // test.
        setSessionReleasedCallback({});
        setSessionAquireCallback({});
        // The helper goes first, then the log, then the storage, and the temporary environment
        // last.
        m_helper.reset();
        m_log.reset();
        LocalStorage::release();
        m_env.reset();
    }

    // A failed authentication sends nothing, frees the lock and releases the
    // session; the hints were consumed all the same.
    void failedAuthentication_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("status");
        QTest::newRow("read, wrong password") << 0 << kPrivate << -8;
        QTest::newRow("write, wrong password") << 1 << kPrivate << -8;
        QTest::newRow("delete-all, unknown user") << 2 << "nobody" << -11;
    }

    // Before the call, records holds one group, codes holds 42 and a hint is set. Afterwards both
    // lists must be unchanged, the hint gone, and only this thread's session released.
    void failedAuthentication()
    {
        QFETCH(int, operation);
        QFETCH(QString, name);
        QFETCH(int, status);
        m_log->watch(*m_helper);
        const int sessionsBefore = sessionCount();
        // The name comes from the data row; the password is always "wrong".
        const UserCredentialPair credentials{name, "wrong"};
        m_helper->customData = "SourceHint=test";
        QList<pDataObj> records{group("untouched", kPrivate)};
        QList<int> codes{42};
        int result = 0;
        switch (operation) {
        case 0:
            result = m_helper->AuthAndRead(credentials, {DataGet::RALL, QString()}, true, &records,
                                           nullptr, systemToken(), true);
            break;
        case 1:
            result = m_helper->AuthAndWrite(credentials, {{DataSet::e_write, group("G", kPrivate)}},
                                            true, &codes, systemToken(), true);
            break;
        default:
            result = m_helper->AuthAndDeleteAll(credentials, &codes, systemToken(), true);
            break;
        }
        QCOMPARE(result, status);
        QCOMPARE(m_log->entries(), QStringList());
        QVERIFY(storageLockIsFree());
        QCOMPARE(sessionCount(), sessionsBefore);
        QCOMPARE(g_released, QStringList{sessionIdOfThread()});
        QCOMPARE(m_helper->customData, QString());
        QCOMPARE(records.size(), 1);
        QCOMPARE(codes, QList<int>{42});
        QCOMPARE(count("PyloGroup"), 0);
    }

    // Start, one event per item in item order, End; a failing item does not
    // fail the write.
    void writeSendsStartItemsEnd()
    {
        m_log->watch(*m_helper);
        QList<int> codes;
        const QList<DataSetItem> items{{DataSet::e_write, group("G", kPrivate)},
                                       {DataSet::e_delete, group("missing", kPrivate)},
                                       {DataSet::e_write, device("10.0.0.1", kPrivate)}};
        QCOMPARE(m_helper->AuthAndWrite(privateUser(), items, true, &codes, systemToken(), true), 0);
        QCOMPARE(codes.size(), 3);
        QCOMPARE(codes.at(0), 0);
        // The delete of a group that does not exist gets a negative code in its slot, yet the
        // write as a whole returns 0 and the other two items still succeed.
        QVERIFY(codes.at(1) < 0);
        QCOMPARE(codes.at(2), 0);
        // Start carries the item count, 3, and each item, the failed delete included, gives one
        // entry in item order.
        QCOMPARE(m_log->entries(),
                 QStringList({"W 9 Start 3", "W 0 Group", "W 4 Group", "W 0 Device", "W 9 End"}));
        const QList<pDataObj> sessions = m_log->sessionRecords();
        // The session record's id is the calling thread's session id, and that same id is the only
        // one released.
        QCOMPARE(sessions.first()->value(AccessSessionData::e_ID), sessionIdOfThread());
        QCOMPARE(g_released, QStringList{sessionIdOfThread()});
        QVERIFY(storageLockIsFree());
        // Only group G was written; the missing group's delete changed nothing.
        QCOMPARE(count("PyloGroup"), 1);
    }

    // The read branches that refuse or do not exist still send Start and End.
    void readBranches_data()
    {
        QTest::addColumn<int>("opt");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("systemTokenGiven");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("records");
        QTest::newRow("R is not implemented") << int(DataGet::R) << "" << true << -12 << 0;
        QTest::newRow("RU of another user without sp_") << int(DataGet::RU) << "ann" << false << -6 << 0;
        QTest::newRow("RU of another user with sp_") << int(DataGet::RU) << "ann" << true << 0 << 1;
        QTest::newRow("RU of oneself without sp_") << int(DataGet::RU) << kPrivate << false << 0 << 1;
        QTest::newRow("RUALL without sp_") << int(DataGet::RUALL) << "" << false << -6 << 0;
        QTest::newRow("RUALL with sp_") << int(DataGet::RUALL) << "" << true << 0 << 2;
        QTest::newRow("RALL") << int(DataGet::RALL) << "" << false << 0 << 1;
    }

    void readBranches()
    {
        QFETCH(int, opt);
        QFETCH(QString, argument);
        QFETCH(bool, systemTokenGiven);
        QFETCH(int, status);
        QFETCH(int, records);
        seed({{DataSet::e_createUser, user("ann", "Secret#1", "1")},
              {DataSet::e_write, group("G", kPrivate)}});
        m_log->watch(*m_helper);
        QList<pDataObj> results;
        // Rows without the system token pass a fresh id from makeSessionId(false) instead, so the
        // paired rows differ only in the token.
        const QString token = systemTokenGiven ? systemToken() : makeSessionId(false);
        QCOMPARE(m_helper->AuthAndRead(privateUser(), {opt, argument}, true, &results, nullptr,
                                       token, true),
                 status);
        QCOMPARE(results.size(), records);
        // Every branch, whether it returns records, refuses or is not implemented, sends exactly
        // Start and End and no item events.
        QCOMPARE(m_log->entries(), QStringList({"R 9 Start", "R 9 End"}));
    }

    // The class policy: writes and delete-all are refused without events
    // unless the token is "sp_"; a read of all data is refused between its
    // Start and End.
    void classPolicy_data()
    {
        QTest::addColumn<QString>("userClass");
        QTest::addColumn<int>("operation");
        QTest::addColumn<bool>("systemTokenGiven");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("guest writes") << "2" << 1 << false << -6 << QStringList();
        // Past the class test the storage's own rights still judge the item.
        QTest::newRow("guest writes, sp_ token")
            << "2" << 1 << true << 0 << QStringList({"W 9 Start 1", "W 4 Group", "W 9 End"});
        QTest::newRow("guest deletes all") << "2" << 2 << false << -6 << QStringList();
        // A read of all data by class 3 is refused with -6 only after its Start, so both session
        // events still appear.
        QTest::newRow("class 3 reads all") << "3" << 0 << false << -6 << QStringList({"R 9 Start", "R 9 End"});
        QTest::newRow("guest reads all") << "2" << 0 << false << 0 << QStringList({"R 9 Start", "R 9 End"});
    }

    void classPolicy()
    {
        QFETCH(QString, userClass);
        QFETCH(int, operation);
        QFETCH(bool, systemTokenGiven);
        QFETCH(int, status);
        QFETCH(QStringList, events);
        // gus is created with the row's class, so the same calls run under each class.
        seed({{DataSet::e_createUser, user("gus", "Pass#g1", userClass)}});
        m_log->watch(*m_helper);
        const UserCredentialPair gus{"gus", "Pass#g1"};
        const QString token = systemTokenGiven ? systemToken() : makeSessionId(false);
        QList<pDataObj> records;
        QList<int> codes;
        // Starts at 1, so a branch that never assigned it cannot pass for 0.
        int result = 1;
        switch (operation) {
        case 0:
            result = m_helper->AuthAndRead(gus, {DataGet::RALL, QString()}, false, &records, nullptr,
                                           token, true);
            break;
        case 1:
            result = m_helper->AuthAndWrite(gus, {{DataSet::e_write, group("Mine", "gus")}}, false,
                                            &codes, token, true);
            break;
        default:
            result = m_helper->AuthAndDeleteAll(gus, &codes, token, true);
            break;
        }
        QCOMPARE(result, status);
        QCOMPARE(m_log->entries(), events);
        QVERIFY(storageLockIsFree());
    }

    void isAccessAllowed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("read");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<int>("status");
        QTest::newRow("general user reads") << "ann" << true << true << 0;
        QTest::newRow("general user writes") << "ann" << false << false << 0;
        QTest::newRow("unknown user") << "nobody" << true << false << -11;
    }

    void isAccessAllowed()
    {
        QFETCH(QString, name);
        QFETCH(bool, read);
        QFETCH(bool, allowed);
        QFETCH(int, status);
        seed({{DataSet::e_createUser, user("ann", "Secret#1", "1")}});
        int found = 1;
        // found receives a status: 0 for ann and -11 for an unknown name. Its start value of 1
        // makes an untouched out-parameter fail.
        QCOMPARE(m_helper->isAccessAllowed({name, "Secret#1"}, read, &found), allowed);
        QCOMPARE(found, status);
    }

    // A user of the shared data reads all data without the groups its
    // group-visibility setting hides; a filter of its own only narrows that.
    void readAllDataHonoursGroupVisibility()
    {
        // Three groups, two devices, and three ties: G1 to .1, G1 to .2, and G2 to .2.
        seed({{DataSet::e_write, group("G1", kPrivate)},
              {DataSet::e_write, group("G2", kPrivate)},
              {DataSet::e_write, group("G3", kPrivate)},
              {DataSet::e_write, device("10.0.0.1", kPrivate)},
              {DataSet::e_write, device("10.0.0.2", kPrivate)},
              {DataSet::e_write, tieByTags("G1", "10.0.0.1", kPrivate)},
              {DataSet::e_write, tieByTags("G1", "10.0.0.2", kPrivate)},
              {DataSet::e_write, tieByTags("G2", "10.0.0.2", kPrivate)}});
        QSqlQuery query(LocalStorage::instance()->connection());
        // The visibility setting is filled with group DNs, not names, so the DNs of G1 and G3 are
        // read back from the table.
        QVERIFY(query.exec("SELECT DN FROM PyloGroup WHERE group_name IN ('G1', 'G3') ORDER BY group_name"));
        QStringList hidden;
        while (query.next())
            hidden << query.value(0).toString();
        QCOMPARE(hidden.size(), 2);
        GroupVisibleParam visible;
        // The comma-joined DN list is nested in the profile's AppData, and the profile is stored
        // on the viewer's record.
        visible.setValue(GroupVisibleParam::e_GroupVisibleSetting, hidden.join(','));
        UserProfileParam profile;
        profile.setValue(UserProfileParam::e_AppData, visible.toString(true));
        pDataObj viewer = user("viewer", "Pass#v1", "1");
        viewer->setValueAt(UserData::e_profile, profile.toString(true));
        seed({{DataSet::e_createUser, viewer}});

        // Each label once, sorted.
        auto labels = [](const QList<pDataObj> &records) {
            QStringList names;
            for (const pDataObj &record : records)
                names << labelOf(record);
            names.sort();
            names.removeDuplicates();
            return names;
        };
        // Each read uses a fresh makeSessionId(true) token. A failed read yields an empty list, so
        // the comparison after it fails.
        auto read = [this](const DataFilter *filter) {
            QList<pDataObj> records;
            const int status =
                m_helper->AuthAndRead({"viewer", "Pass#v1"}, {DataGet::RALL, QString()}, true,
                                      &records, filter, makeSessionId(true), true);
            return status == 0 ? records : QList<pDataObj>{};
        };
        // With G1 and G3 hidden, what remains is group G2, its tie and device .2 through it.
        // Device .1 is tied only to G1, so it goes with G1.
        const QStringList shown{"D 10.0.0.2", "G G2", "T G2>10.0.0.2"};
        QCOMPARE(labels(read(nullptr)), shown);

        DataFilter own;
        own.attribute = DataFilter::e_groupName;
        own.values = QStringList{"G1"};
        // A filter for G1 alone asks only for a hidden group, so nothing comes back.
        QCOMPARE(labels(read(&own)), QStringList{});
        own.values = QStringList{"G1", "G2", "G3"};
        // Asking for all three groups still gives no more than the setting shows.
        QCOMPARE(labels(read(&own)), shown);
        own.mode = DataFilter::e_exclude;
        own.values = QStringList{"G2"};
        // Excluding G2, the only visible group, leaves nothing.
        QCOMPARE(labels(read(&own)), QStringList{});
        // The private user has no visibility setting: its filter selects.
        own.values = QStringList{"G2", "G3"};
        QList<pDataObj> all;
        QCOMPARE(m_helper->AuthAndRead(privateUser(), {DataGet::RALL, QString()}, true, &all, &own,
                                       systemToken(), true),
                 0);
        // The private user excludes G2 and G3 and keeps G1, its two ties and both devices. Device
        // .2 stays because it is also tied to G1.
        QCOMPARE(labels(all), QStringList({"D 10.0.0.1", "D 10.0.0.2", "G G1", "T G1>10.0.0.1", "T G1>10.0.0.2"}));
    }

    // A read runs beside a write that holds the lock, and beside another
    // read: neither waits for the other.
    void readsRunBesideAWriteAndEachOther()
    {
        HeldWrite write(privateUser());
        HeldRead otherRead(privateUser());
        // With both held operations parked inside their sessions, the lock counts the held read as
        // its one reader, beside the held write.
        QCOMPARE(StorageLock::process().readers(), 1);

        m_log->watch(*m_helper);
        QList<pDataObj> read;
        QCOMPARE(m_helper->AuthAndRead(privateUser(), {DataGet::RALL, QString()}, true, &read,
                                       nullptr, systemToken(), true),
                 0);
        QCOMPARE(m_log->entries(), QStringList({"R 9 Start", "R 9 End"}));
        // The held write has not written its group yet.
        QVERIFY(read.isEmpty());
        // Releases the held read first and then the held write, so both run to End and the write's
        // status and events can be checked.
        otherRead.release();
        write.release();
        QCOMPARE(int(write.status), 0);
        QCOMPARE(int(otherRead.status), 0);
        QCOMPARE(write.log.entries(), QStringList({"W 9 Start 1", "W 0 Group", "W 9 End"}));
        QVERIFY(storageLockIsFree());
        QCOMPARE(count("PyloGroup"), 1);
    }

    // A read sees the database as it was when it began, also when a write
    // commits while it runs.
    void readSeesOneStateWhileAWriteCommits()
    {
        HeldRead read(privateUser());
        LocalStorageAccessHelper writer;
        QList<int> codes;
        QCOMPARE(writer.AuthAndWrite(privateUser(), {{DataSet::e_write, group("G", kPrivate)}},
                                     true, &codes, systemToken(), true),
                 0);
        QCOMPARE(codes, QList<int>{0});
        // The write has committed while the held read is still open.
        QCOMPARE(count("PyloGroup"), 1);
        read.release();
        QCOMPARE(int(read.status), 0);
        // The held read returns nothing, so its view was taken before the write.
        QVERIFY(read.read.isEmpty());

        QList<pDataObj> after;
        QCOMPARE(m_helper->AuthAndRead(privateUser(), {DataGet::RALL, QString()}, true, &after,
                                       nullptr, systemToken(), true),
                 0);
        // A read begun after the commit sees the new group.
        QCOMPARE(after.size(), 1);
    }

    // A write that finds another write holding the lock gives up at once:
    // -14, no event, its session released; the other write then ends
    // normally.
    void writeRefusedWhileAnotherWriteHoldsLock()
    {
        HeldWrite held(privateUser());

        m_log->watch(*m_helper);
        QList<int> codes{42};
        const int writeStatus = m_helper->AuthAndWrite(
            privateUser(), {{DataSet::e_write, group("G", kPrivate)}}, true, &codes, systemToken(), true);
        const int deleteAllStatus = m_helper->AuthAndDeleteAll(privateUser(), &codes, systemToken(), true);
        // Copied before release(), so it holds only the releases of the two refused calls, both
        // for this thread's session id.
        const QStringList releasedWhileHeld = g_released;
        held.release();

        QCOMPARE(writeStatus, -14);
        QCOMPARE(deleteAllStatus, -14);
        QCOMPARE(m_log->entries(), QStringList());
        // A refused write or delete-all leaves the codes list as it was.
        QCOMPARE(codes, QList<int>{42});
        QCOMPARE(releasedWhileHeld, QStringList({sessionIdOfThread(), sessionIdOfThread()}));
        QCOMPARE(int(held.status), 0);
        QCOMPARE(held.log.entries(), QStringList({"W 9 Start 1", "W 0 Group", "W 9 End"}));
        // The held write's session is the last one released.
        QCOMPARE(g_released.last(), held.session);
        QCOMPARE(count("PyloGroup"), 1);
    }

    // A helper given a wait for its writes queues up behind a write that
    // holds the lock and writes once it is free; past the wait it gives up
    // with -14.
    void writeWaitsAsLongAsItWasGiven_data()
    {
        QTest::addColumn<int>("waitMs");
        QTest::addColumn<int>("status");
        // 60 s is reached only if the writer hangs. 50 ms runs out while the held write still
        // holds the lock, because the test joins the writer before releasing it.
        QTest::newRow("lock freed within the wait") << 60000 << 0;
        QTest::newRow("lock held past the wait") << 50 << -14;
    }

    void writeWaitsAsLongAsItWasGiven()
    {
        QFETCH(int, waitMs);
        QFETCH(int, status);
        HeldWrite held(privateUser());

        LocalStorageAccessHelper writer;
        // The wait for the lock is set on this helper only; m_helper and the held write keep
        // theirs.
        writer.setWriteLockWait(waitMs);
        std::atomic_int writeStatus{1};
        std::atomic_bool writeDone{false};
        auto writing = startThread([&] {
            QList<int> codes;
            writeStatus = writer.AuthAndWrite(privateUser(), {{DataSet::e_write, group("G", kPrivate)}},
                                              true, &codes, systemToken(), true);
            writeDone = true;
        });
        if (status == 0) {
            // Not a timed wait: the writer either queues up at the lock or ends.
            while (StorageLock::process().waitingThreads() == 0 && !writeDone)
                QThread::yieldCurrentThread();
        } else {
            // For the timeout row the writer is joined while held still holds the lock, so its
            // wait must run out first.
            writing->wait();
        }
        held.release();
        writing->wait();
        QCOMPARE(int(writeStatus), status);
        QCOMPARE(int(held.status), 0);
        // When the waiter writes, its group G joins the held write's group "held".
        QCOMPARE(count("PyloGroup"), status == 0 ? 2 : 1);
        QVERIFY(storageLockIsFree());
    }

    // An event delegate called directly inside an operation that starts
    // another operation on the same thread is refused instead of waiting
    // for the lock its own thread holds.
    void nestedOperationIsRefused()
    {
        LocalStorageAccessHelper inner;
        int innerStatus = 1;
        m_log->watch(*m_helper);
        // Runs on the test thread during the outer read's Start, while that thread holds the
        // storage lock; any other entry is ignored.
        m_log->onEntry = [&](const QString &entry) {
            if (entry != "R 9 Start")
                return;
            QList<pDataObj> records;
            innerStatus = inner.AuthAndRead(privateUser(), {DataGet::RALL, QString()}, true,
                                            &records, nullptr, systemToken(), true);
        };
        // The inner call must log a warning that matches this pattern; QtTest fails the test if
        // that warning does not appear.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("thread holds the storage lock"));
        QList<pDataObj> records;
        QCOMPARE(m_helper->AuthAndRead(privateUser(), {DataGet::RALL, QString()}, true, &records,
                                       nullptr, systemToken(), true),
                 0);
        // The inner read is refused with -14, and the outer read still ends normally with only its
        // own Start and End.
        QCOMPARE(innerStatus, -14);
        QCOMPARE(m_log->entries(), QStringList({"R 9 Start", "R 9 End"}));
        QVERIFY(storageLockIsFree());
    }

    // Hints apply to one operation; a refused acquire leaves them in place.
    void hintsAreConsumedByOneOperation()
    {
        m_log->watch(*m_helper);
        // An acquire callback that returns -4 makes the write return -4 before any session exists.
        // Nothing is released and the hint stays for the next call.
        setSessionAquireCallback({[](void *, StorageAccessEventHdlr *, const StorageAccessOpt &,
                                     const UserCredentialPair &, const QString &, const QString &,
                                     const QString &) { return -4; },
                                  nullptr});
        m_helper->customData = "CheckDirtnessHint=True";
        QList<int> codes;
        // An empty item list still opens a session and consumes the hint.
        QCOMPARE(m_helper->AuthAndWrite(privateUser(), {}, true, &codes, systemToken(), true), -4);
        QCOMPARE(m_helper->customData, QString("CheckDirtnessHint=True"));
        QCOMPARE(g_released, QStringList());

        setSessionAquireCallback({});
        QCOMPARE(m_helper->AuthAndWrite(privateUser(), {}, true, &codes, systemToken(), true), 0);
        QCOMPARE(m_helper->customData, QString());
        const QList<pDataObj> sessions = m_log->sessionRecords();
        // These are the Start and End of the second write; the refused call added no session
        // record.
        QCOMPARE(sessions.size(), 2);
        QCOMPARE(sessions.first()->value(AccessSessionData::e_CustomData),
                 QString("CheckDirtnessHint=True"));
    }

    // On a database with only the private user there is no power user; the
    // first one is made with its fixed class, kind and description. Data
    // stored before (a database copied from elsewhere) stays.
    void createPowerUserOnFreshDatabase()
    {
        QVERIFY(!m_helper->powerUser());
        QCOMPARE(m_helper->powerUserName(), QString());
        // Neither an empty name nor the private user counts as the power user.
        QVERIFY(!m_helper->isPowerUser(""));
        QVERIFY(!m_helper->isPowerUser(kPrivate));
        seed({{DataSet::e_createUser, user("ann", "Secret#1", "1")},
              {DataSet::e_write, group("Shared", kPrivate)},
              {DataSet::e_write, device("10.0.0.1", kPrivate)}});
        seed({{DataSet::e_write, group("Own", "ann")}}, {"ann", "Secret#1"});
        QCOMPARE(count("PyloGroup"), 2);

        QCOMPARE(m_helper->createPowerUser("Boss", "Top#Secret1"), 0);

        const pDataObj boss = m_helper->powerUser();
        QVERIFY(boss);
        QCOMPARE(boss->value(UserData::e_user_name), QString("Boss"));
        QCOMPARE(boss->value(UserData::e_user_class), QString("99"));
        QCOMPARE(boss->value(UserData::e_login_info), QString("Local User"));
        QCOMPARE(UserProfileParam(boss->value(UserData::e_profile)).value(UserProfileParam::e_Description),
                 QString("This user has privilidges to manage DB Server"));
        QCOMPARE(m_helper->powerUserName(), QString("Boss"));
        QVERIFY(m_helper->isPowerUser("Boss"));
        // The name is matched with case: "boss" is not "Boss".
        QVERIFY(!m_helper->isPowerUser("boss"));
        // A helper of its own finds the same power user.
        LocalStorageAccessHelper other;
        // A helper made afterwards finds the same name, so the power user is not kept by one
        // helper alone.
        QCOMPARE(other.powerUserName(), QString("Boss"));
        pDataObj self;
        QCOMPARE(other.AuthAndGetUserData({"Boss", "Top#Secret1"}, &self), 0);
        // The record returned for oneself has an empty credential field.
        QCOMPARE(self->value(UserData::e_credential), QString(""));

        // Groups, the device and ann's own data survive the power user's creation.
        QCOMPARE(count("PyloGroup"), 2);
        QCOMPARE(count("PyloDevice"), 1);
        QCOMPARE(groupsOf("ann"), 1);
        QVERIFY(userExists("ann"));
    }

    void createPowerUserRefused()
    {
        seed({{DataSet::e_createUser, user("ann", "Secret#1", "1")},
              {DataSet::e_write, group("Shared", kPrivate)}});

        // The name of an existing user: -10, nothing emptied.
        QCOMPARE(m_helper->createPowerUser("ann", "x"), -10);
        QVERIFY(!m_helper->powerUser());
        QCOMPARE(count("PyloGroup"), 1);

        QCOMPARE(m_helper->createPowerUser("Boss", "pw"), 0);
        seed({{DataSet::e_write, group("Later", kPrivate)}});
        const int users = count("PyloUser");
        const int groups = count("PyloGroup");

        // A second power user: -1, nothing written or emptied.
        QCOMPARE(m_helper->createPowerUser("Chief", "pw"), -1);
        LocalStorageAccessHelper fresh;
        // A freshly made helper also refuses, so the refusal does not depend on one helper's
        // state.
        QCOMPARE(fresh.createPowerUser("Chief", "pw"), -1);
        QCOMPARE(count("PyloUser"), users);
        QCOMPARE(count("PyloGroup"), groups);
        QVERIFY(!userExists("Chief"));
    }

    // Deleting the power user is seen by the name kept for the process and
    // by every helper's record of it: a new power user can be made.
    void deletedPowerUserIsForgotten()
    {
        QCOMPARE(m_helper->createPowerUser("Boss", "pw"), 0);
        LocalStorageAccessHelper other;
        QVERIFY(other.powerUser());
        QCOMPARE(other.powerUserName(), QString("Boss"));

        QCOMPARE(m_helper->deleteUser("Boss"), 0);
        QVERIFY(!userExists("Boss"));
        // The other helper, made before the deletion, no longer reports a power user.
        QCOMPARE(other.powerUserName(), QString());
        QVERIFY(!other.powerUser());
        QVERIFY(!other.isPowerUser("Boss"));

        // With the old one gone, a new power user can be created, and the first helper sees its
        // name.
        QCOMPARE(other.createPowerUser("Chief", "pw"), 0);
        QCOMPARE(m_helper->powerUserName(), QString("Chief"));
    }

    // One outer session brackets the deletion of every name; the inner
    // operations send their item events but no session records of their own.
    void deleteUsersAndTheirData()
    {
        seed({{DataSet::e_createUser, user("a", "Pass#a1", "1")},
              {DataSet::e_createUser, user("b", "Pass#b1", "1")},
              {DataSet::e_createUser, user("c", "Pass#c1", "1")},
              {DataSet::e_write, group("Shared", kPrivate)}});
        // Each of a, b and c owns one group, written under its own credentials.
        for (const QString name : {"a", "b", "c"})
            seed({{DataSet::e_write, group("G" + name, name)}}, {name, "Pass#" + name + "1"});
        QCOMPARE(count("PyloGroup"), 4);

        m_log->watch(*m_helper);
        g_released.clear();
        m_helper->customData = "SourceHint=test";
        QList<int> results{7};
        // results keeps its 7 and gets one code per name added: 0 for a, -11 for the missing name,
        // 0 for c.
        QCOMPARE(m_helper->DeleteUserAndAllData({"a", "missing", "c"}, &results), 0);
        QCOMPARE(results, QList<int>({7, 0, -11, 0}));
        // Read, delete-all and delete of each user found, the read of the
        // missing one, and the outer session last.
        QCOMPARE(g_released.size(), 3 + 1 + 3 + 1);
        QCOMPARE(g_released.last(), sessionIdOfThread());
        QCOMPARE(m_helper->customData, QString());

        // Start 3 counts the three names. a and c each give Group, Device, Ownership and User
        // events, and the missing name gives none.
        QStringList expected{"W 9 Start 3"};
        for (int i = 0; i < 2; ++i)
            expected << "W 3 Group" << "W 3 Device" << "W 3 Ownership" << "W 2 User";
        expected << "W 9 End";
        QCOMPARE(m_log->entries(), expected);
        const QList<pDataObj> sessions = m_log->sessionRecords();
        QCOMPARE(sessions.first()->value(AccessSessionData::e_Opt), QString("4"));
        QCOMPARE(sessions.first()->value(AccessSessionData::e_ReadWrite), QString("Write"));
        // The outer session record carries the consumed hint and names the private user.
        QCOMPARE(sessions.first()->value(AccessSessionData::e_CustomData), QString("SourceHint=test"));
        QCOMPARE(sessions.first()->value(AccessSessionData::e_UserName), kPrivate);

        QVERIFY(!userExists("a"));
        QVERIFY(userExists("b"));
        QVERIFY(!userExists("c"));
        // b's group and the shared group remain; only a's and c's are gone.
        QCOMPARE(groupsOf("b"), 1);
        QCOMPARE(groupsOf(kPrivate), 1);
        QCOMPARE(count("PyloGroup"), 2);
        QVERIFY(storageLockIsFree());
    }

    // A user's result is the deletion of its own record, not a code of the
    // deletion of its data: here the record vanishes between the two steps.
    void userDeletionReportsItsOwnResult()
    {
        seed({{DataSet::e_createUser, user("a", "Pass#a1", "1")}});
        seed({{DataSet::e_write, group("Ga", "a")}}, {"a", "Pass#a1"});
        // The hook runs when each session is acquired. On the write session it deletes a's row
        // directly, so the later deletion of the user record no longer finds a.
        setSessionAquireCallback({[](void *, StorageAccessEventHdlr *, const StorageAccessOpt &opt,
                                     const UserCredentialPair &, const QString &, const QString &,
                                     const QString &) {
                                      if (opt.kind == StorageAccessHelper::OptAuthAndWrite().kind) {
                                          QSqlQuery query(LocalStorage::instance()->connection());
                                          query.exec("DELETE FROM PyloUser WHERE user_name = 'a'");
                                      }
                                      return 0;
                                  },
                                  nullptr});
        QList<int> results;
        QCOMPARE(m_helper->DeleteUserAndAllData({"a"}, &results), 0);
        // a's data is gone, yet the result is -11, taken from the step that deletes the record.
        QCOMPARE(groupsOf("a"), 0);
        QCOMPARE(results, QList<int>({-11}));
    }

    // A user's rows of every kind go with it whatever its class: a class
    // that may not create groups and devices (one lowered since the user
    // made them) may not delete all of them at once either. The deletion
    // writes no line; a failed one writes one warning that names the user.
    void deletedUserLeavesNoRows_data()
    {
        QTest::addColumn<QString>("userClass");
        QTest::newRow("class 1") << "1";
        QTest::newRow("lowered to class 2") << "2";
        QTest::newRow("lowered to class 3") << "3";
    }

    void deletedUserLeavesNoRows()
    {
        QFETCH(QString, userClass);
        seed({{DataSet::e_createUser, user("a", "Pass#a1", "1")},
              {DataSet::e_createUser, user("b", "Pass#b1", "1")}});
        // Each user owns one group, one device and a tie between them, written under its own
        // credentials.
        for (const QString name : {"a", "b"})
            seed({{DataSet::e_write, group("G" + name, name)},
                  {DataSet::e_write, device("10.0.0." + QString::number(name == "a" ? 1 : 2), name)},
                  {DataSet::e_write,
                   tieByTags("G" + name, "10.0.0." + QString::number(name == "a" ? 1 : 2), name)}},
                 {name, "Pass#" + name + "1"});
        const QString ofA = " WHERE owner = 'a'";
        for (const QString table : {"PyloGroup", "PyloDevice", "PyloOwnership"})
            QCOMPARE(rows("SELECT count(*) FROM " + table + ofA), 1);
        // Lowers a's class in the table directly, so the helper sees the new class only when it
        // reads it.
        QSqlQuery lower(LocalStorage::instance()->connection());
        lower.prepare("UPDATE PyloUser SET user_class = ? WHERE user_name = 'a'");
        lower.addBindValue(userClass);
        QVERIFY(lower.exec());

        g_messages.clear();
        // Every log line from here on goes into g_messages until the previous handler is restored.
        const QtMessageHandler previous = qInstallMessageHandler(collectMessage);
        QList<int> results;
        const int status = m_helper->DeleteUserAndAllData({"a"}, &results);
        // The lines logged by the first deletion, which must be none.
        const QStringList successLines = g_messages;
        // Deleting a again, now missing, still returns 0 but adds -11 and logs one warning.
        QCOMPARE(m_helper->DeleteUserAndAllData({"a"}, &results), 0);
        qInstallMessageHandler(previous);

        QCOMPARE(status, 0);
        // results collects both calls: 0 from the first deletion and -11 from the second.
        QCOMPARE(results, QList<int>({0, -11}));
        QVERIFY2(successLines.isEmpty(), qPrintable(successLines.join('\n')));
        const QStringList failureLines = g_messages.mid(successLines.size());
        QCOMPARE(failureLines.size(), 1);
        // The warning must quote the user's name and carry the -11 status.
        QVERIFY2(failureLines.first().contains("\"a\"") && failureLines.first().contains("-11"),
                 qPrintable(failureLines.first()));
        QVERIFY(!userExists("a"));
        for (const QString table : {"PyloGroup", "PyloDevice", "PyloOwnership"}) {
            QCOMPARE(rows("SELECT count(*) FROM " + table + ofA), 0);
            QCOMPARE(rows("SELECT count(*) FROM " + table + " WHERE owner = 'b'"), 1);
        }
        QVERIFY(storageLockIsFree());
    }

    // A refused outer session refuses every name.
    void deleteUsersRefusedAtAcquire()
    {
        // Every session acquire is refused with -14, the outer one included.
        setSessionAquireCallback({[](void *, StorageAccessEventHdlr *, const StorageAccessOpt &,
                                     const UserCredentialPair &, const QString &, const QString &,
                                     const QString &) { return -14; },
                                  nullptr});
        QList<int> results;
        QCOMPARE(m_helper->DeleteUserAndAllData({"a", "b"}, &results), -14);
        // Each name gets the refusal code, and nothing is attempted for either.
        QCOMPARE(results, QList<int>({-14, -14}));
    }
};

QTEST_GUILESS_MAIN(TestLocalStorageAccessHelper)
#include "tst_localstorageaccesshelper.moc"
