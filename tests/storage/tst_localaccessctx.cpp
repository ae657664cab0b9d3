/*
 * Drives a LocalStorageAccess against the storage singleton inside a temporary environment. Each
 * test queues authentications, reads and write batches through the access object, then calls
 * execute once through Recorder. Recorder has replaced the context's three callbacks and turns
 * each report into a line of text. The expected lines give the order of execution, the status each
 * request and item receives, and the session that results, while a separate Inspector connection
 * checks what the database holds. init builds the environment, releases any earlier singleton and
 * checks that a new one is ready, and cleanup tears the objects down in the opposite order so
 * every test starts from an empty database.
 */
#include "StorageTestSupport.h"

#include "common/CallbackPair.h"
#include "common/SystemSettings.h"
#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"
#include "storageaccess/AccessCtxPriv.h"
#include "storageaccess/InternalAccessCtx.h"
#include "storage/LocalStorage.h"
#include "storage/LocalStorageAccess.h"
#include "tests/support/TempEnvironment.h"
#include "tests/support/TestRecords.h"

#include <QtTest>

#include <functional>
#include <memory>

namespace {
// The private user's name. login authenticates as it, and most records are written with it as
// owner.
const QString kPrivate = QString::fromLatin1(LocalStorage::kPrivateUserName);

// Writes down every callback of a context, in order.
class Recorder
{
public:
    // The three callbacks keep a raw pointer to this recorder. It must outlive every execute on
    // the context, which is why cleanup resets it before the access object.
    explicit Recorder(DataStorageAccess &access) : m_access(access)
    {
        DataStorageAccess::AccessCtx *ctx = access.accessCtx();
        ctx->setResultCallback({&memberCallback<&Recorder::onResult>, this});
        ctx->setItemWrittenCallback({&memberCallback<&Recorder::onItem>, this});
        ctx->setDataWrittenCallback({&memberCallback<&Recorder::onData>, this});
    }

    void onResult(const DataGetRequest &request, int status)
    {
        // A readAllData has an empty argument, which gives two spaces, as in "result 1  0". A
        // successful authenticate of ann gives "result 4 ann 0".
        events << QString("result %1 %2 %3").arg(request.opt).arg(request.argument).arg(status);
        // Lets a test queue more work from inside execute, as callbacksExtendTheQueues does.
        if (afterResult)
            afterResult(request, status);
    }
    void onItem(const DataSetItem &item, int status)
    {
        if (!item.data) {
            events << QString("item null %1 %2").arg(item.opt).arg(status);
            return;
        }
        events << QString("item %1 %2 %3").arg(item.data->typeName()).arg(item.opt).arg(status);
        // Records whether the item's own record is still marked in use at the moment its callback
        // runs.
        inUseAtItem << item.data->inUse.load();
        if (afterItem)
            afterItem(item, status);
    }
    void onData(const DataSetItemList &batch, const QList<int> &statuses)
    {
        QStringList texts;
        for (int status : statuses)
            texts << QString::number(status);
        // One line per batch, with the statuses in item order. For example, three items answered 0
        // give "data 3 [0 0 0]".
        events << QString("data %1 [%2]").arg(batch.size()).arg(texts.join(' '));
    }

    // Runs the context and hands back what it reported.
    QStringList run()
    {
        // Clears the log first, so each run returns only what this execute reported.
        events.clear();
        m_access.accessCtx()->execute(0);
        return events;
    }

    QStringList events;
    QList<int> inUseAtItem;
    std::function<void(const DataGetRequest &, int)> afterResult;
    std::function<void(const DataSetItem &, int)> afterItem;

private:
    DataStorageAccess &m_access;
};

// Filled only while collectWarning is installed as the message handler.
QStringList g_warnings;

void collectWarning(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // Messages of other types are dropped while this handler is installed.
    if (type == QtWarningMsg)
        g_warnings << text;
}

using TestRecords::device;

// Adds a description to the shared helper's group. groupPreCheck writes "old" and "new" to see
// which write reached the row.
pDataObj group(const QString &name, const QString &owner, const QString &description = "")
{
    pDataObj record = TestRecords::group(name, owner);
    record->setValueAt(int(GroupData::e_description), description);
    return record;
}

using TestRecords::tieByTags;

UserData user(const QString &name, const QString &password, const QString &userClass)
{
    UserData record;
    record.setValue(UserData::e_user_name, name);
    // The password is stored as given, in plain text, in the credential field of the record sent
    // to createUser or writeUser.
    record.setValue(UserData::e_credential, password);
    record.setValue(UserData::e_user_class, userClass);
    return record;
}

QStringList typesOf(const DataObjList &records)
{
    QStringList types;
    for (const pDataObj &record : records)
        types << record->typeName();
    // Sorted, so comparisons do not depend on the order in which the storage returns rows.
    types.sort();
    return types;
}
}

// Execution of queued authentications, reads and write batches against a
// temporary database.
class TestLocalAccessCtx : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // The environment comes first so that the storage created below lies inside it. release
        // drops any singleton left by an earlier test.
        m_env = std::make_unique<TempEnvironment>();
        QVERIFY(m_env->isValid());
        LocalStorage::release();
        m_access = std::make_unique<LocalStorageAccess>();
        QVERIFY2(LocalStorage::instance()->isReady(),
                 qPrintable(LocalStorage::instance()->startError()));
        m_recorder = std::make_unique<Recorder>(*m_access);
    }

    void cleanup()
    {
        // The recorder goes before the access object it points into, and the singleton is released
        // before its environment is removed.
        m_recorder.reset();
        m_access.reset();
        LocalStorage::release();
        m_env.reset();
    }

    void authentication_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");
        // Passwords are filled in by the test: the environment exists only there.
        QTest::newRow("password") << kPrivate << "<password>" << 0;
        QTest::newRow("stored credential") << kPrivate << "<stored>" << 0;
        // The stored credential is accepted as a password only in its exact lower-case form.
        // Upper-cased, it is refused like a wrong password.
        QTest::newRow("credential upper case") << kPrivate << "<STORED>" << -8;
        QTest::newRow("wrong password") << kPrivate << "wrong" << -8;
        QTest::newRow("empty password") << kPrivate << "" << -8;
        // An unknown name gets its own status, -11, distinct from the -8 for a known name with a
        // wrong password.
        QTest::newRow("unknown user") << "nobody" << "<password>" << -11;
    }

    void authentication()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(int, status);
        const QString stored = LocalStorage::privateUserCredential();
        // The lower-case check is what makes the upper-cased row a different text from the stored
        // credential.
        QVERIFY(isCredentialForm(stored) && stored == stored.toLower());
        if (password == "<password>")
            password = SystemSettings::privateUserPassword();
        else if (password == "<stored>")
            password = stored;
        else if (password == "<STORED>")
            password = stored.toUpper();
        // Queuing answers 0. The outcome of the authentication arrives only through the result
        // callback during run.
        QCOMPARE(m_access->authenticate(name, password), 0);
        QCOMPARE(m_recorder->run(), QStringList{QString("result 4 %1 %2").arg(name).arg(status)});

        const QSharedPointer<UserData> session = m_access->accessCtx()->session();
        QCOMPARE(bool(session), status == 0);
        if (session) {
            QCOMPARE(session->value(UserData::e_user_name), kPrivate);
            // The session copy carries the user's name but an empty credential.
            QCOMPARE(session->value(UserData::e_credential), QString(""));
        }
        // Without a session, queuing a read is refused at once with -9.
        QCOMPARE(m_access->readAllData(), status == 0 ? 0 : -9);
    }

    // Authentications run first, then reads, then batches, whatever the
    // order they were queued in.
    void executeOrder()
    {
        // The session comes from an earlier run, so the write and the read are accepted while they
        // are queued.
        login();
        QCOMPARE(m_access->writeData({DataSet::e_write, group("G", kPrivate)}), 0);
        QCOMPARE(m_access->readAllData(), 0);
        QCOMPARE(m_access->authenticate(kPrivate, SystemSettings::privateUserPassword()), 0);
        QCOMPARE(m_recorder->run(), QStringList({"result 4 " + kPrivate + " 0", "result 1  0",
                                                 "item Group 1 0", "data 1 [0]"}));
        // The read's rows wait in the context until a test takes them.
        QVERIFY(m_access->accessCtx()->hasResult());
    }

    // Work queued before an authentication that then fails runs without a
    // session user: refused, nothing read or written.
    void refusedAfterFailedAuthentication_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");
        QTest::newRow("wrong password") << kPrivate << "wrong" << -8;
        QTest::newRow("unknown user") << "nobody" << "x" << -11;
    }

    void refusedAfterFailedAuthentication()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(int, status);
        // Logging in first lets the reads and the batch be queued. The failing authentication then
        // runs first and clears the session, so everything after it is answered -9.
        login();
        QCOMPARE(m_access->readAllData(), 0);
        QCOMPARE(m_access->readAllUsers(), 0);
        QCOMPARE(m_access->writeDataSet({{DataSet::e_check, group("G", kPrivate)},
                                         {DataSet::e_write, group("G", kPrivate)},
                                         {DataSet::e_write, device("10.0.0.1", kPrivate)}}),
                 0);
        QCOMPARE(m_access->authenticate(name, password), 0);
        QCOMPARE(m_recorder->run(),
                 QStringList({QString("result 4 %1 %2").arg(name).arg(status), "result 1  -9",
                              "result 3  -9", "item Group 4 -9", "item Group 1 -9",
                              "item Device 1 -9", "data 3 [-9 -9 -9]"}));
        QVERIFY(!m_access->accessCtx()->hasResult());
        QVERIFY(!m_access->accessCtx()->session());
        StorageTest::Inspector db(LocalStorage::instance()->path());
        QCOMPARE(db.count("PyloGroup"), 0);
        QCOMPARE(db.count("PyloDevice"), 0);
    }

    // Work put into the context without any session user (past the front
    // end's own check) is refused by the context as well.
    void refusedWithoutSession()
    {
        // Appends straight into the private queues, past the front end's session check. The cast
        // relies on accessCtx being an InternalAccessCtx.
        AccessCtxPriv *priv = static_cast<InternalAccessCtx *>(m_access->accessCtx())->priv();
        priv->readRequests.append({DataGet::RALL, ""});
        priv->writeBatches.append({{DataSet::e_write, group("G", "")}});
        QCOMPARE(m_recorder->run(), QStringList({"result 1  -9", "item Group 1 -9", "data 1 [-9]"}));
        StorageTest::Inspector db(LocalStorage::instance()->path());
        QCOMPARE(db.count("PyloGroup"), 0);
    }

    void groupPreCheck_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("description");
        // With a check first, an existing group answers -10 and the items that depend on it are
        // answered -3 and not run. A missing group answers -11 and the rest are written.
        QTest::newRow("existing group")
            << true
            << QStringList({"item Group 4 -10", "item Group 1 -3", "item Ownership 1 -3",
                            "data 3 [-10 -3 -3]"})
            << "old";
        QTest::newRow("missing group")
            << false
            << QStringList({"item Group 4 -11", "item Group 1 0", "item Ownership 1 0",
                            "data 3 [-11 0 0]"})
            << "new";
    }

    void groupPreCheck()
    {
        QFETCH(bool, exists);
        QFETCH(QStringList, events);
        QFETCH(QString, description);
        login();
        // The device exists beforehand, so the tie that follows the check has both ends to join.
        write({{DataSet::e_write, device("10.0.0.1", kPrivate)}});
        if (exists)
            write({{DataSet::e_write, group("G", kPrivate, "old")}});

        QCOMPARE(m_access->writeDataSet({{DataSet::e_check, group("G", kPrivate)},
                                         {DataSet::e_write, group("G", kPrivate, "new")},
                                         {DataSet::e_write, tieByTags("G", "10.0.0.1", kPrivate)}}),
                 0);
        QCOMPARE(m_recorder->run(), events);
        StorageTest::Inspector db(LocalStorage::instance()->path());
        // The description shows which write reached the single group row: "old" means the new
        // write was skipped.
        QCOMPARE(db.rows("SELECT description FROM PyloGroup"), QStringList{description});
        QCOMPARE(db.count("PyloOwnership"), exists ? 0 : 1);
    }

    void devicePreCheck_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QStringList>("events");
        // The same pre-check rule as for groups, anchored on a device. The device row exists once
        // either way.
        QTest::newRow("existing device")
            << true
            << QStringList({"item Device 4 -10", "item Device 1 -3", "item Ownership 1 -3",
                            "data 3 [-10 -3 -3]"});
        QTest::newRow("missing device")
            << false
            << QStringList({"item Device 4 -11", "item Device 1 0", "item Ownership 1 0",
                            "data 3 [-11 0 0]"});
    }

    void devicePreCheck()
    {
        QFETCH(bool, exists);
        QFETCH(QStringList, events);
        login();
        write({{DataSet::e_write, group("G", kPrivate)}});
        if (exists)
            write({{DataSet::e_write, device("10.0.0.1", kPrivate)}});

        QCOMPARE(m_access->writeDataSet({{DataSet::e_check, device("10.0.0.1", kPrivate)},
                                         {DataSet::e_write, device("10.0.0.1", kPrivate)},
                                         {DataSet::e_write, tieByTags("G", "10.0.0.1", kPrivate)}}),
                 0);
        QCOMPARE(m_recorder->run(), events);
        StorageTest::Inspector db(LocalStorage::instance()->path());
        QCOMPARE(db.count("PyloDevice"), 1);
        QCOMPARE(db.count("PyloOwnership"), exists ? 0 : 1);
    }

    // A check of a kind without relation check leaves nothing out: the
    // anchor runs in the pre-check and again in the main pass.
    void userCheckLeavesNothingOut()
    {
        login();
        // The private user exists, so the check answers -10. The group write still runs with 0,
        // because a user check holds nothing back.
        QCOMPARE(m_access->writeDataSet({{DataSet::e_check, pDataObj(new UserData(user(kPrivate, "", "0")))},
                                         {DataSet::e_write, group("G", kPrivate)}}),
                 0);
        QCOMPARE(m_recorder->run(), QStringList({"item User 4 -10", "item Group 1 0", "data 2 [-10 0]"}));
    }

    // A check that fails answers neither "exists" nor "missing": the check
    // keeps its failure and the items that depend on it are left out.
    void failedCheckLeavesRelatedItemsOut()
    {
        login();
        // run after createUser makes ann the session user. bob is never created, so the check on
        // bob's group fails with -1 rather than -10 or -11.
        QCOMPARE(m_access->createUser(user("ann", "Secret#1", "1")), 0);
        m_recorder->run();
        QCOMPARE(m_access->writeDataSet({{DataSet::e_check, group("G", "bob")},
                                         {DataSet::e_write, group("G", "bob")},
                                         {DataSet::e_write, group("H", "ann")}}),
                 0);
        // Only bob's group write is held back, with -3. ann's group H is written.
        QCOMPARE(m_recorder->run(), QStringList({"item Group 4 -1", "item Group 1 -3",
                                                 "item Group 1 0", "data 3 [-1 -3 0]"}));
    }

    // A statement that fails for every row (here a trigger stands for a
    // full disk) is one warning for the request, not one per row.
    void failingStatementWarnsOncePerRequest()
    {
        login();
        StorageTest::Inspector db(LocalStorage::instance()->path());
        // This trigger makes every insert into PyloGroup fail with "disk full", so each of the
        // five writes fails the same way.
        QVERIFY(db.exec("CREATE TRIGGER failGroups BEFORE INSERT ON PyloGroup BEGIN "
                        "SELECT RAISE(ABORT, 'disk full'); END"));
        DataSetItemList batch;
        for (const QString &name : {"G1", "G2", "G3", "G4", "G5"})
            batch.append({DataSet::e_write, group(name, kPrivate)});
        QCOMPARE(m_access->writeDataSet(batch), 0);
        g_warnings.clear();
        // The handler is installed only around this run, so warnings from setup are not counted.
        const QtMessageHandler previous = qInstallMessageHandler(collectWarning);
        const QStringList events = m_recorder->run();
        qInstallMessageHandler(previous);
        // Every item answers -1, yet a single warning appears, naming the first failure and
        // counting the other 4.
        QCOMPARE(events.last(), QString("data 5 [-1 -1 -1 -1 -1]"));
        QCOMPARE(g_warnings.size(), 1);
        QVERIFY2(g_warnings.first().startsWith("RowWriter::writeGroupRow insertOrReplace error"),
                 qPrintable(g_warnings.first()));
        QVERIFY2(
            g_warnings.first().contains("disk full")
                && g_warnings.first().endsWith("(and 4 more failed statements in this request)"),
            qPrintable(g_warnings.first()));
    }

    void itemWithoutRecord()
    {
        login();
        // An item without a record answers -1, and the next item still runs.
        QCOMPARE(m_access->writeDataSet({{DataSet::e_write, pDataObj()},
                                         {DataSet::e_write, group("G", kPrivate)}}),
                 0);
        QCOMPARE(m_recorder->run(), QStringList({"item null 1 -1", "item Group 1 0", "data 2 [-1 0]"}));
    }

    // A session user whose class text is no number acts as a guest, who may
    // not create groups, never as class 0.
    void classTextThatIsNoNumberIsGuest_data()
    {
        QTest::addColumn<QString>("userClass");
        QTest::addColumn<int>("status");
        QTest::newRow("class 1") << "1" << 0;
        QTest::newRow("no number") << "admin" << -6;
        QTest::newRow("empty") << "" << -6;
    }

    void classTextThatIsNoNumberIsGuest()
    {
        QFETCH(QString, userClass);
        QFETCH(int, status);
        login();
        QCOMPARE(m_access->createUser(user("ann", "Secret#1", "1")), 0);
        // createUser makes ann the session user. Her class is then changed in the session object
        // itself, not in the database.
        m_recorder->run();
        m_access->accessCtx()->session()->setValue(UserData::e_user_class, userClass);
        QCOMPARE(m_access->writeData({DataSet::e_write, group("G", "ann")}), 0);
        // A class "1" user may write the group. Non-numeric or empty class text gets -6, the
        // answer for a class that may not create groups.
        QCOMPARE(m_recorder->run(), QStringList({QString("item Group 1 %1").arg(status),
                                                 QString("data 1 [%1]").arg(status)}));
    }

    // An ownership that still needs its DNs runs after the rest of its batch,
    // with its callback last; it stays marked in use until then.
    void deferredOwnershipRunsLast()
    {
        login();
        const pDataObj ownership = tieByTags("G", "10.0.0.1", kPrivate);
        // The ownership is queued first but names its ends only by tags. It waits until the group
        // and device writes have given them DNs.
        QCOMPARE(m_access->writeDataSet({{DataSet::e_write, ownership},
                                         {DataSet::e_write, group("G", kPrivate)},
                                         {DataSet::e_write, device("10.0.0.1", kPrivate)}}),
                 0);
        QList<int> ownershipInUse;
        // Samples the ownership's in-use mark after each item callback. It stays 1 through the
        // group's and the device's callbacks and is 0 by the end of its own.
        m_recorder->afterItem = [&](const DataSetItem &, int) { ownershipInUse << ownership->inUse; };
        QCOMPARE(m_recorder->run(), QStringList({"item Group 1 0", "item Device 1 0",
                                                 "item Ownership 1 0", "data 3 [0 0 0]"}));
        QCOMPARE(ownershipInUse, QList<int>({1, 1, 0}));
        // Each item's record is no longer marked in use when its own callback runs.
        QCOMPARE(m_recorder->inUseAtItem, QList<int>({0, 0, 0}));
        StorageTest::Inspector db(LocalStorage::instance()->path());
        QCOMPARE(db.count("PyloOwnership"), 1);
    }

    // A user write whose class changed answers 2 to its item and counts as
    // 1 in the batch's list.
    void userWriteAnsweredTwo()
    {
        login();
        QCOMPARE(m_access->writeUser(user("ann", "Passw0rd1", "1")), 0);
        // The first writeUser creates ann, answering 0. The second one changes her class and is
        // answered 2 in the item, while the batch list shows 1.
        QCOMPARE(m_recorder->run(), QStringList({"item User 1 0", "data 1 [0]"}));
        QCOMPARE(m_access->writeUser(user("ann", "Passw0rd2", "2")), 0);
        QCOMPARE(m_recorder->run(), QStringList({"item User 1 2", "data 1 [1]"}));
    }

    void createUser_data()
    {
        QTest::addColumn<bool>("withSession");
        QTest::addColumn<QString>("userClass");
        QTest::newRow("no session") << false << "2";
        QTest::newRow("session") << true << "1";
    }

    void createUser()
    {
        QFETCH(bool, withSession);
        QFETCH(QString, userClass);
        if (withSession)
            login();
        const QSharedPointer<UserData> before = m_access->accessCtx()->session();

        QCOMPARE(m_access->createUser(user(kPrivate, "whatever", userClass)), 0);
        // The private user's name already exists, so creation is refused with -10 and the session
        // is left as it was.
        QCOMPARE(m_recorder->run(), QStringList({"item User 0 -10", "data 1 [-10]"}));
        QCOMPARE(m_access->accessCtx()->session(), before);

        QCOMPARE(m_access->createUser(user("ann", "Secret#1", userClass)), 0);
        QCOMPARE(m_recorder->run(), QStringList({"item User 0 0", "data 1 [0]"}));
        // A successful createUser makes the new user the session user, whether or not there was a
        // session before.
        const QSharedPointer<UserData> session = m_access->accessCtx()->session();
        QVERIFY(session);
        QCOMPARE(session->value(UserData::e_user_name), QString("ann"));
        StorageTest::Inspector db(LocalStorage::instance()->path());
        // The stored credential must equal makeCredential for the same name, password and class.
        QCOMPARE(db.value("SELECT credential FROM PyloUser WHERE user_name = 'ann'"),
                 makeCredential("ann", "Secret#1", userClass));

        // Later calls act as the new user.
        QCOMPARE(m_access->readAllData(), 0);
        QCOMPARE(m_recorder->run(), QStringList({"result 1  0"}));
    }

    // The class is all a new user is given: without a session only a guest
    // may be created; a session user may give no class above its own, and
    // only the private user and the power user may give the power user's.
    void createUserClassGate_data()
    {
        QTest::addColumn<QString>("sessionClass"); // empty: no session; "private"
        QTest::addColumn<QString>("userClass");
        QTest::addColumn<int>("status");
        QTest::newRow("no session, guest") << "" << "2" << 0;
        QTest::newRow("no session, general") << "" << "1" << -6;
        QTest::newRow("no session, administrator") << "" << "0" << -6;
        QTest::newRow("no session, power user") << "" << "99" << -6;
        QTest::newRow("no session, negative class") << "" << "-1" << -6;
        QTest::newRow("private user, power user") << "private" << "99" << 0;
        QTest::newRow("private user, administrator") << "private" << "0" << 0;
        QTest::newRow("power user, power user") << "99" << "99" << 0;
        QTest::newRow("administrator, power user") << "0" << "99" << -6;
        QTest::newRow("administrator, administrator") << "0" << "0" << 0;
        QTest::newRow("administrator, guest") << "0" << "2" << 0;
        QTest::newRow("administrator, negative class") << "0" << "-1" << -6;
        QTest::newRow("general, administrator") << "1" << "0" << -6;
        QTest::newRow("general, general") << "1" << "1" << 0;
        QTest::newRow("guest, general") << "2" << "1" << -6;
        QTest::newRow("guest, guest") << "2" << "2" << 0;
    }

    void createUserClassGate()
    {
        QFETCH(QString, sessionClass);
        QFETCH(QString, userClass);
        QFETCH(int, status);
        // "private" means only logging in as the private user. Any other value also creates
        // "actor" of that class, who becomes the session user.
        if (!sessionClass.isEmpty())
            login();
        if (!sessionClass.isEmpty() && sessionClass != "private") {
            // The private user creates the session user, who then acts.
            QCOMPARE(m_access->createUser(user("actor", "Secret#0", sessionClass)), 0);
            QCOMPARE(m_recorder->run(), QStringList({"item User 0 0", "data 1 [0]"}));
        }
        const QSharedPointer<UserData> before = m_access->accessCtx()->session();

        QCOMPARE(m_access->createUser(user("neu", "Secret#1", userClass)), 0);
        // The item and the batch list carry the same status.
        QCOMPARE(m_recorder->run(), QStringList({QString("item User 0 %1").arg(status),
                                                 QString("data 1 [%1]").arg(status)}));
        StorageTest::Inspector db(LocalStorage::instance()->path());
        // On refusal no row for "neu" exists.
        QCOMPARE(db.rows("SELECT user_class FROM PyloUser WHERE user_name = 'neu'"),
                 status == 0 ? QStringList{userClass} : QStringList{});
        const QSharedPointer<UserData> session = m_access->accessCtx()->session();
        // On success the session switches to "neu". On refusal it stays the user from before, or
        // none at all.
        if (status == 0)
            QCOMPARE(session->value(UserData::e_user_name), QString("neu"));
        else
            QCOMPARE(session, before);
    }

    void createUserOfAnotherKindDoesNothing()
    {
        QCOMPARE(static_cast<InternalAccessCtx *>(m_access->accessCtx())->priv()->writeBatches.size(), 0);
        // A createUser item that carries a group record is answered 0 with opt 0, but writes
        // nothing, even without a session.
        static_cast<InternalAccessCtx *>(m_access->accessCtx())
            ->priv()
            ->writeBatches.append({{DataSet::e_createUser, group("G", "")}});
        QCOMPARE(m_recorder->run(), QStringList({"item Group 0 0", "data 1 [0]"}));
        StorageTest::Inspector db(LocalStorage::instance()->path());
        QCOMPARE(db.count("PyloGroup"), 0);
    }

    // Work that callbacks queue while execute runs is run in the same call
    // when its step is still running or to come.
    void callbacksExtendTheQueues()
    {
        login();
        QCOMPARE(m_access->readAllUsers(), 0);
        bool readQueued = false;
        // Runs after the first result, from readAllUsers. The queued readUser still runs in this
        // execute because reads are still in progress, and the write joins the batch step that
        // follows.
        m_recorder->afterResult = [&](const DataGetRequest &, int) {
            if (!readQueued) {
                readQueued = true;
                m_access->readUser(kPrivate);
                m_access->writeData({DataSet::e_write, group("G", kPrivate)});
            }
        };
        bool batchQueued = false;
        // A batch queued during the first batch's item callback runs as a second batch in the same
        // execute, with its own data line.
        m_recorder->afterItem = [&](const DataSetItem &, int) {
            if (!batchQueued) {
                batchQueued = true;
                m_access->writeData({DataSet::e_write, device("10.0.0.1", kPrivate)});
            }
        };
        QCOMPARE(m_recorder->run(),
                 QStringList({"result 3  0", "result 2 " + kPrivate + " 0", "item Group 1 0",
                              "data 1 [0]", "item Device 1 0", "data 1 [0]"}));
        DataObjList users;
        // Results are taken in the order the reads ran: first the user list, then the single user.
        QCOMPARE(m_access->accessCtx()->takeResult(users), 0);
        QCOMPARE(users.size(), 1);
        DataObjList one;
        QCOMPARE(m_access->accessCtx()->takeResult(one), 0);
        QCOMPARE(one.size(), 1);
        QCOMPARE(one.at(0)->value(UserData::e_user_name), kPrivate);
    }

    // A new user authenticates, reads its empty data, writes a group, a
    // device and their tie, and reads them back.
    void endToEnd()
    {
        login();
        QCOMPARE(m_access->createUser(user("ann", "Secret#1", "1")), 0);
        m_recorder->run();

        // A second access object with its own recorder and context, sharing the same storage
        // singleton.
        LocalStorageAccess access;
        Recorder recorder(access);
        // Refused at once with -9, because this context has no session yet.
        QCOMPARE(access.readAllData(), -9);
        QCOMPARE(access.authenticate("ann", "Secret#1"), 0);
        QCOMPARE(recorder.run(), QStringList{"result 4 ann 0"});

        QCOMPARE(access.readAllData(), 0);
        QCOMPARE(recorder.run(), QStringList{"result 1  0"});
        // The list starts with one record and must come back empty, so takeResult does not keep
        // what the list held.
        DataObjList records{pDataObj(new GroupData)};
        QCOMPARE(access.accessCtx()->takeResult(records), 0);
        QVERIFY(records.isEmpty());

        const pDataObj written = group("lobby", "ann", "entrance screens");
        QCOMPARE(access.writeDataSet({{DataSet::e_write, written},
                                      {DataSet::e_write, device("10.0.0.7", "ann")},
                                      {DataSet::e_write, tieByTags("lobby", "10.0.0.7", "ann")}}),
                 0);
        QCOMPARE(recorder.run(), QStringList({"item Group 1 0", "item Device 1 0",
                                              "item Ownership 1 0", "data 3 [0 0 0]"}));
        // The write filled in the group's DN in the very record that was passed to it.
        const QString dn = written->value(GroupData::e_DN);
        QVERIFY(dn != "NULL" && !dn.isEmpty());

        QCOMPARE(access.readAllData(), 0);
        QCOMPARE(recorder.run(), QStringList{"result 1  0"});
        QCOMPARE(access.accessCtx()->takeResult(records), 0);
        QCOMPARE(typesOf(records), QStringList({"Device", "Group", "Ownership"}));
        for (const pDataObj &record : records) {
            if (const GroupData *readGroup = GroupData::castDataObj(record)) {
                QCOMPARE(readGroup->value(GroupData::e_DN), dn);
                QCOMPARE(readGroup->value(GroupData::e_description), QString("entrance screens"));
                QCOMPARE(readGroup->value(GroupData::e_owner), QString("ann"));
            }
        }

        // The data lies in ann's own name space: the shared one stays empty.
        login();
        // Back on the first access object as the private user. With user-based access turned off,
        // the read covers the shared name space.
        m_access->accessCtx()->setUserBased(false);
        QCOMPARE(m_access->readAllData(), 0);
        m_recorder->run();
        QCOMPARE(m_access->accessCtx()->takeResult(records), 0);
        QVERIFY(records.isEmpty());
    }

private:
    void login()
    {
        // QCOMPARE returns only from this helper on failure. The failure is still recorded for the
        // test that called it.
        QCOMPARE(m_access->authenticate(kPrivate, SystemSettings::privateUserPassword()), 0);
        QCOMPARE(m_recorder->run(), QStringList{"result 4 " + kPrivate + " 0"});
    }

    void write(const DataSetItemList &batch)
    {
        QCOMPARE(m_access->writeDataSet(batch), 0);
        const QStringList events = m_recorder->run();
        // Checks that every status in the batch's data line is 0. For example, a batch of two must
        // end with "data 2 [0 0]".
        QVERIFY2(events.last() == QString("data %1 [%2]").arg(batch.size()).arg(QStringList(batch.size(), "0").join(' ')),
                 qPrintable(events.join(", ")));
    }

    // Declared in the order init creates these objects. cleanup still resets them by hand, in the
    // order the comments above give.
    std::unique_ptr<TempEnvironment> m_env;
    std::unique_ptr<LocalStorageAccess> m_access;
    std::unique_ptr<Recorder> m_recorder;
};

QTEST_GUILESS_MAIN(TestLocalAccessCtx)
#include "tst_localaccessctx.moc"
