/*
 * Tests LocalStorageAccess as a queueing front end: each operation records a request in the
 * AccessCtxPriv behind its context (readRequests, writeBatches or authRequests), and the tests
 * inspect those queues directly through privOf. Operations tied to a session need a sessionUser on
 * the priv. Without one they return -9 and queue nothing, and on an access without a context they
 * return -1. init builds a temporary environment and releases any LocalStorage singleton before
 * creating the access; cleanup tears these down in reverse.
 */
#include "common/ConfigHandler.h"
#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"
#include "storageaccess/AccessCtxPriv.h"
#include "storageaccess/InternalAccessCtx.h"
#include "storage/LocalStorage.h"
#include "storage/LocalStorageAccess.h"
#include "tests/support/TempEnvironment.h"

#include <QtTest>

#include <functional>
#include <memory>

namespace {
// A front end that never got a context.
class ContextlessAccess : public DataStorageAccess
{
};

// The static_cast assumes the context is an InternalAccessCtx; it is only used here on
// LocalStorageAccess objects.
AccessCtxPriv *privOf(const DataStorageAccess &access)
{
    return static_cast<InternalAccessCtx *>(access.accessCtx())->priv();
}

QSharedPointer<UserData> userNamed(const QString &name)
{
    auto user = QSharedPointer<UserData>::create();
    user->setValue(UserData::e_user_name, name);
    return user;
}

using Operation = std::function<int(DataStorageAccess &)>;

// A fresh e_write item with an empty GroupData on each call.
DataSetItem groupItem()
{
    return DataSetItem{DataSet::e_write, pDataObj(new GroupData)};
}
}

// Lets an Operation be a QTest data column.
Q_DECLARE_METATYPE(Operation)

// The queueing front end: what each operation queues, and when it refuses.
class TestStorageAccess : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_env = std::make_unique<TempEnvironment>();
        QVERIFY(m_env->isValid());
        // Drops a singleton left by an earlier test, so this test's storage is created under its
        // own environment.
        LocalStorage::release();
        m_access = std::make_unique<LocalStorageAccess>();
    }

    void cleanup()
    {
        // The access goes before the storage is released, and the environment last.
        m_access.reset();
        LocalStorage::release();
        m_env.reset();
    }

    void sessionOperations_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::newRow("writeUser") << Operation([](DataStorageAccess &a) { return a.writeUser(UserData()); });
        QTest::newRow("deleteUser") << Operation([](DataStorageAccess &a) { return a.deleteUser("ann"); });
        QTest::newRow("deleteUsers") << Operation([](DataStorageAccess &a) { return a.deleteUsers({"ann", "bob"}); });
        QTest::newRow("readUser") << Operation([](DataStorageAccess &a) { return a.readUser("ann"); });
        QTest::newRow("readAllUsers") << Operation([](DataStorageAccess &a) { return a.readAllUsers(); });
        QTest::newRow("readAllData") << Operation([](DataStorageAccess &a) { return a.readAllData(); });
        QTest::newRow("deleteAllData") << Operation([](DataStorageAccess &a) { return a.deleteAllData(); });
        QTest::newRow("writeData") << Operation([](DataStorageAccess &a) { return a.writeData(groupItem()); });
        QTest::newRow("writeDataSet") << Operation([](DataStorageAccess &a) { return a.writeDataSet({groupItem()}); });
    }

    void sessionOperations()
    {
        QFETCH(Operation, operation);
        AccessCtxPriv *priv = privOf(*m_access);

        // No session user: -9, and neither queue grows.
        QCOMPARE(operation(*m_access), -9);
        QVERIFY(priv->readRequests.isEmpty());
        QVERIFY(priv->writeBatches.isEmpty());

        priv->sessionUser = userNamed("ann");
        QCOMPARE(operation(*m_access), 0);
        // With a session user, each operation queues exactly one read request or write batch.
        QCOMPARE(priv->readRequests.size() + priv->writeBatches.size(), 1);

        // A queued authentication drops the session user at once.
        QCOMPARE(m_access->authenticate("ann", "pw"), 0);
        QVERIFY(!m_access->accessCtx()->session());
        QCOMPARE(operation(*m_access), -9);
        // The refused call after authentication adds nothing, so the total stays 1.
        QCOMPARE(priv->readRequests.size() + priv->writeBatches.size(), 1);

        ContextlessAccess bare;
        // An access with no context refuses with -1 rather than -9.
        QCOMPARE(operation(bare), -1);
    }

    void sessionFreeOperationsWithoutContext()
    {
        ContextlessAccess bare;
        QVERIFY(!bare.accessCtx());
        QCOMPARE(bare.authenticate("ann", "pw"), -1);
        QCOMPARE(bare.createUser(UserData()), -1);
    }

    void readRequests()
    {
        privOf(*m_access)->sessionUser = userNamed("ann");
        QCOMPARE(m_access->readAllData(), 0);
        QCOMPARE(m_access->readUser("bob"), 0);
        QCOMPARE(m_access->readAllUsers(), 0);
        const DataGetRequestList requests = privOf(*m_access)->readRequests;
        QCOMPARE(requests.size(), 3);
        // readAllData queues RALL with an empty argument; readUser queues RU carrying the name.
        QCOMPARE(requests.at(0).opt, int(DataGet::RALL));
        QCOMPARE(requests.at(0).argument, QString(""));
        QCOMPARE(requests.at(1).opt, int(DataGet::RU));
        QCOMPARE(requests.at(1).argument, QString("bob"));
        QCOMPARE(requests.at(2).opt, int(DataGet::RUALL));
    }

    void authenticateQueuesTheRequest()
    {
        QCOMPARE(m_access->authenticate("ann", "secret", {"g1", "g2"}), 0);
        const AuthRequestList requests = privOf(*m_access)->authRequests;
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.at(0).userName, QString("ann"));
        QCOMPARE(requests.at(0).password, QString("secret"));
        QCOMPARE(requests.at(0).loginArguments, QStringList({"g1", "g2"}));
    }

    void createUserNeedsNoSessionAndCopies()
    {
        UserData user;
        user.setValue(UserData::e_user_name, "ann");
        // createUser needs no session user; it queues one e_createUser item holding a dirty copy
        // that equals the original.
        QCOMPARE(m_access->createUser(user), 0);
        const QList<DataSetItemList> batches = privOf(*m_access)->writeBatches;
        QCOMPARE(batches.size(), 1);
        QCOMPARE(batches.at(0).size(), 1);
        const DataSetItem item = batches.at(0).at(0);
        QCOMPARE(item.opt, int(DataSet::e_createUser));
        QVERIFY(item.data.data() != &user);
        QVERIFY(item.data->isEqual(user));
        QVERIFY(item.data->isDirty());
    }

    void writeUserCopiesValuesAndInitialValues()
    {
        privOf(*m_access)->sessionUser = userNamed("admin");
        UserData user;
        user.setValue(UserData::e_user_name, "ann");
        user.inUse = 1;
        // The queued copy has equal values and as many initial values as the original, but its
        // initial name is empty and its inUse is 0 though the original's is 1.
        QCOMPARE(m_access->writeUser(user), 0);
        const DataSetItem item = privOf(*m_access)->writeBatches.value(0).value(0);
        QCOMPARE(item.opt, int(DataSet::e_write));
        const UserData *copy = UserData::castDataObj(item.data);
        QVERIFY(copy && copy != &user);
        QVERIFY(copy->isEqual(user));
        QCOMPARE(copy->initialValues().size(), user.initialValues().size());
        QCOMPARE(copy->initialValue(UserData::e_user_name), QString(""));
        QCOMPARE(copy->inUse.load(), 0);
    }

    void deleteUsersOneBatchInNameOrder()
    {
        privOf(*m_access)->sessionUser = userNamed("admin");
        // An empty list queues no batch; otherwise one batch holds an e_delete item per name, each
        // with only the name set, in the order given.
        QCOMPARE(m_access->deleteUsers({}), 0);
        QVERIFY(privOf(*m_access)->writeBatches.isEmpty());

        QCOMPARE(m_access->deleteUsers({"c", "a", "b"}), 0);
        const QList<DataSetItemList> batches = privOf(*m_access)->writeBatches;
        QCOMPARE(batches.size(), 1);
        QStringList names;
        for (const DataSetItem &item : batches.at(0)) {
            QCOMPARE(item.opt, int(DataSet::e_delete));
            UserData expected;
            expected.setValue(UserData::e_user_name, item.data->value(UserData::e_user_name));
            QVERIFY(item.data->isEqual(expected));
            names << item.data->value(UserData::e_user_name);
        }
        QCOMPARE(names, QStringList({"c", "a", "b"}));
    }

    void deleteAllDataOfTheSessionUser()
    {
        privOf(*m_access)->sessionUser = userNamed("ann");
        // One batch of three e_deleteAll items, Group, Device and Ownership, each with its owner
        // set to the session user.
        QCOMPARE(m_access->deleteAllData(), 0);
        const DataSetItemList batch = privOf(*m_access)->writeBatches.value(0);
        QCOMPARE(batch.size(), 3);
        const QStringList types = {"Group", "Device", "Ownership"};
        const int ownerKeys[] = {GroupData::e_owner, DeviceData::e_owner, Ownership::e_owner};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(batch.at(i).opt, int(DataSet::e_deleteAll));
            QCOMPARE(batch.at(i).data->typeName(), types.at(i));
            QCOMPARE(batch.at(i).data->value(ownerKeys[i]), QString("ann"));
        }
    }

    void writeDataSetSharesRecords()
    {
        privOf(*m_access)->sessionUser = userNamed("ann");
        // An empty set queues nothing; otherwise the queued items share the caller's records and
        // keep each item's opt.
        QCOMPARE(m_access->writeDataSet({}), 0);
        QVERIFY(privOf(*m_access)->writeBatches.isEmpty());

        const DataSetItem first = groupItem();
        const DataSetItem second{DataSet::e_check, pDataObj(new DeviceData)};
        QCOMPARE(m_access->writeDataSet({first, second}), 0);
        const DataSetItemList batch = privOf(*m_access)->writeBatches.value(0);
        QCOMPARE(batch.size(), 2);
        QCOMPARE(batch.at(0).data, first.data);
        QCOMPARE(batch.at(1).data, second.data);
        QCOMPARE(batch.at(1).opt, int(DataSet::e_check));
    }

    void freshContextDefaults()
    {
        DataStorageAccess::AccessCtx *ctx = m_access->accessCtx();
        QVERIFY(ctx->userBased());
        QVERIFY(!ctx->hasResult());
        QVERIFY(!ctx->session());
        QVERIFY(!ctx->isBusy());
        QVERIFY(privOf(*m_access)->filter.isEmpty());
        // The encoding "gzip" is refused with false.
        QVERIFY(!m_access->setDataEncoding("gzip"));

        DataObjList out{pDataObj(new GroupData)};
        // With no result, takeResult returns -1 and leaves the list untouched, so it still holds
        // one item.
        QCOMPARE(ctx->takeResult(out), -1);
        QCOMPARE(out.size(), 1);
    }

    void takeResultOldestFirst()
    {
        AccessCtxPriv *priv = privOf(*m_access);
        const pDataObj first(new GroupData);
        priv->readResults.append(DataObjList{first});
        // An empty result list still counts: the second take returns 0 and hands over an empty
        // list.
        priv->readResults.append(DataObjList{});
        DataObjList out;
        QCOMPARE(m_access->accessCtx()->takeResult(out), 0);
        QCOMPARE(out, DataObjList{first});
        QVERIFY(m_access->accessCtx()->hasResult());
        QCOMPARE(m_access->accessCtx()->takeResult(out), 0);
        QVERIFY(out.isEmpty());
        QVERIFY(!m_access->accessCtx()->hasResult());
    }

    void firstDatabasePathWins()
    {
        const QString first = ConfigHandler::dataDbPath();
        QCOMPARE(LocalStorage::instance()->path(), first);

        // Moving PUBLIC changes the path the config reports, but the storage created first keeps
        // its path: a new access, databasePath and setDatabasePath all leave it, and
        // setDatabasePath returns the existing instance.
        m_env->setVariable("PUBLIC", (m_env->root() + "/elsewhere").toLocal8Bit());
        QVERIFY(ConfigHandler::dataDbPath() != first);
        LocalStorageAccess second;
        QCOMPARE(LocalStorage::databasePath(), first);
        QCOMPARE(LocalStorage::instance()->path(), first);
        QCOMPARE(LocalStorageAccess::setDatabasePath(m_env->root() + "/third.db"),
                 LocalStorage::instance());
        QCOMPARE(LocalStorage::databasePath(), first);
    }

private:
    // Created in init and reset in cleanup, so each test runs in its own environment.
    std::unique_ptr<TempEnvironment> m_env;
    std::unique_ptr<LocalStorageAccess> m_access;
};

QTEST_GUILESS_MAIN(TestStorageAccess)
#include "tst_storageaccess.moc"
