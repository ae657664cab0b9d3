/*
 * Tests that starting a LocalStorage on a database file brings it to the expected schema while
 * keeping the rows it already holds. A fresh file should get five tables in a fixed order, their
 * columns, the full trigger set and a private user row. Most tests open an engine through
 * StorageTest::openEngine in an inner scope so it closes, then alter the file through an Inspector
 * connection. They then open a second engine and check the result with Inspector queries. Failing
 * starts are checked by isReady, the startError text and the data being unchanged afterwards.
 */
#include "StorageTestSupport.h"

#include "model/GroupData.h"
#include "model/DeviceData.h"
#include "model/UserData.h"
#include "storage/LocalStorage.h"
#include "storage/LocalStorageSchema.h"
#include "storage/RowWriter.h"

#include <QtTest>

using StorageTest::Inspector;

namespace {
// Name of the private user a start puts into an empty PyloUser table, held as a QString so it can
// be compared with query rows.
const QString kPrivate = QString::fromLatin1(LocalStorage::kPrivateUserName);

QStringList columnsOf(const Inspector &db, const QString &table)
{
    QStringList columns;
    for (const QString &row : db.rows(QStringLiteral("PRAGMA table_info(%1)").arg(table)))
        columns << row.section(QLatin1Char('|'), 1, 2) + (row.section('|', 3, 3) == "1" ? " NN" : "")
                       + (row.section('|', 5, 5) != "0" ? " PK" : "");
    return columns;
}

// A database with one row in every table: user ann, her group, her device
// and the ownership between them.
void fillAllTables(LocalStorage &engine)
{
    RowWriter writer(engine.connection());
    UserData ann;
    ann.setValue(UserData::e_user_name, "ann");
    ann.setValue(UserData::e_user_class, "1");
    // Each writer call returns 0 on success; with the private user, PyloUser then holds 2 rows,
    // and the three writes leave 3 rows in PyloDataAuthority, as the busy test counts.
    QCOMPARE(writer.writeUserRow(ann), 0);
    GroupData group;
    group.setValue(GroupData::e_group_name, "lobby");
    group.setValue(GroupData::e_owner, "ann");
    QCOMPARE(writer.writeGroupRow(group), 0);
    DeviceData device;
    device.setValue(DeviceData::e_ip, "10.0.0.1");
    device.setValue(DeviceData::e_owner, "ann");
    QCOMPARE(writer.writeDeviceRow(device), 0);
    // The ownership row goes in as raw SQL; its tags name the group and device written above.
    QSqlQuery query(engine.connection());
    QVERIFY(query.exec("INSERT INTO PyloOwnership (owner_DN, member_DN, owner_tag, member_tag, "
                       "mapping_type, owner) VALUES (0, 0, 'lobby', '10.0.0.1', 2, 'ann')"));
}
}

class TestSchema : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Each test gets its own temporary folder, so every start begins with no database file.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_path = m_dir->filePath("data.db");
        // The busy timeout is set on the class, so it is restored here because one test lowers it
        // to 50 and the change would otherwise carry into later tests.
        LocalStorage::setBusyTimeout(5000);
    }

    void freshFileHasTablesTriggersAndPrivateUser()
    {
        auto engine = StorageTest::openEngine(m_path);
        QVERIFY2(engine->isReady(), qPrintable(engine->startError()));
        QVERIFY(engine->startError().isEmpty());

        Inspector db(m_path);
        // Ordering by rowid gives creation order, so this also pins the order in which the start
        // creates the tables.
        QCOMPARE(db.rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid"),
                 QStringList({"PyloUser", "PyloGroup", "PyloDevice", "PyloOwnership",
                              "PyloDataAuthority"}));
        QCOMPARE(db.triggers(), StorageTest::allTriggers());
        // The private user's row: empty profile and last_login, login_info "Local User" and
        // user_class "0".
        QCOMPARE(db.rows("SELECT user_name, credential, profile, last_login, login_info, "
                         "user_class, extension1 FROM PyloUser"),
                 QStringList({QStringList({kPrivate, StorageTest::privateCredential(), "", "",
                                           "Local User", "0", ""})
                                  .join('|')}));
        // Apart from the private user, a fresh start writes no rows at all.
        QCOMPARE(db.count("PyloGroup") + db.count("PyloDevice") + db.count("PyloOwnership")
                     + db.count("PyloDataAuthority"),
                 0);
    }

    // Expected columns in columnsOf's form; PyloDataAuthority is the only table with no PK column
    // and has every column NOT NULL.
    void columns_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("columns");
        QTest::newRow("PyloUser") << "PyloUser"
                                  << QStringList{"user_name|TEXT PK", "credential|TEXT",
                                                 "profile|TEXT NN", "last_login|TEXT",
                                                 "login_info|TEXT", "user_class|TEXT",
                                                 "extension1|TEXT"};
        QTest::newRow("PyloGroup") << "PyloGroup"
                                   << QStringList{"group_name|TEXT", "description|TEXT",
                                                  "owner|TEXT NN", "modified_time|TEXT",
                                                  "DN|INTEGER PK", "extension1|TEXT"};
        QTest::newRow("PyloDevice")
            << "PyloDevice"
            << QStringList{"ip|TEXT",         "device_id|TEXT",    "device_name|TEXT",
                           "description|TEXT", "wifi_mac|TEXT",     "lan_mac|TEXT",
                           "device_type|TEXT", "access_token|TEXT", "owner|TEXT NN",
                           "modified_time|TEXT", "DN|INTEGER PK",   "extension1|TEXT"};
        QTest::newRow("PyloOwnership")
            << "PyloOwnership"
            << QStringList{"owner_DN|INTEGER NN", "member_DN|INTEGER NN", "owner_tag|TEXT",
                           "member_tag|TEXT",     "mapping_type|INTEGER NN", "owner|TEXT NN",
                           "DN|INTEGER PK",       "extension1|TEXT"};
        QTest::newRow("PyloDataAuthority")
            << "PyloDataAuthority"
            << QStringList{"data_type|INTEGER NN", "data_DN|INTEGER NN", "authority|INTEGER NN",
                           "name_space|TEXT NN",   "create_time|TEXT NN", "modified_time|TEXT NN"};
    }

    void columns()
    {
        QFETCH(QString, table);
        QFETCH(QStringList, columns);
        // The engine stays alive while the Inspector reads, so the schema its start created is
        // what gets checked.
        auto engine = StorageTest::openEngine(m_path);
        Inspector db(m_path);
        QCOMPARE(columnsOf(db, table), columns);
    }

    void reopeningDropsNothing()
    {
        {
            auto engine = StorageTest::openEngine(m_path);
            fillAllTables(*engine);
        }
        Inspector db(m_path);
        const QStringList before = db.rows("SELECT * FROM PyloDataAuthority ORDER BY rowid");
        // The profile is changed behind the engine's back, so a second start that rewrote the user
        // row would show up in the check below.
        QVERIFY(db.exec("UPDATE PyloUser SET profile = 'kept' WHERE user_name = 'ann'"));

        auto engine = StorageTest::openEngine(m_path);
        QVERIFY2(engine->isReady(), qPrintable(engine->startError()));
        // 2 is ann plus the private user.
        QCOMPARE(db.count("PyloUser"), 2);
        QCOMPARE(db.count("PyloGroup"), 1);
        QCOMPARE(db.count("PyloDevice"), 1);
        QCOMPARE(db.count("PyloOwnership"), 1);
        QCOMPARE(db.rows("SELECT * FROM PyloDataAuthority ORDER BY rowid"), before);
        QCOMPARE(db.value("SELECT profile FROM PyloUser WHERE user_name = 'ann'"), "kept");
        QCOMPARE(db.triggers(), StorageTest::allTriggers());
    }

    void emptyTableIsRecreatedWithItsTriggers()
    {
        {
            auto engine = StorageTest::openEngine(m_path);
            fillAllTables(*engine);
        }
        Inspector db(m_path);
        // An empty group table of an unusable shape, without its triggers.
        QVERIFY(db.exec("PRAGMA foreign_keys = OFF"));
        QVERIFY(db.exec("DROP TABLE PyloGroup"));
        QVERIFY(db.exec("CREATE TABLE PyloGroup (label TEXT)"));
        QVERIFY(!db.triggers().contains("insertGroupTrigger"));

        auto engine = StorageTest::openEngine(m_path);
        QVERIFY2(engine->isReady(), qPrintable(engine->startError()));
        // 6 is the PyloGroup column count in columns_data, so the table was recreated and not just
        // kept.
        QCOMPARE(columnsOf(db, "PyloGroup").size(), 6);
        QCOMPARE(db.triggers(), StorageTest::allTriggers());
        QCOMPARE(db.count("PyloUser"), 2);
        QCOMPARE(db.count("PyloDevice"), 1);
        QCOMPARE(db.count("PyloOwnership"), 1);

        // A group written after the recreation must fire the recreated insert trigger, which adds
        // one authority row with data_type 1 and data_DN equal to the DN the writer sets on the
        // group.
        GroupData group;
        group.setValue(GroupData::e_group_name, "hall");
        group.setValue(GroupData::e_owner, "ann");
        QCOMPARE(RowWriter(engine->connection()).writeGroupRow(group), 0);
        QCOMPARE(db.value("SELECT count(*) FROM PyloDataAuthority WHERE data_type = 1 AND "
                          "data_DN = " + group.value(GroupData::e_DN)),
                 "1");
    }

    void missingTableIsCreated()
    {
        {
            auto engine = StorageTest::openEngine(m_path);
            fillAllTables(*engine);
        }
        Inspector db(m_path);
        QVERIFY(db.exec("DROP TABLE PyloOwnership"));

        auto engine = StorageTest::openEngine(m_path);
        QVERIFY2(engine->isReady(), qPrintable(engine->startError()));
        // 8 is the PyloOwnership column count in columns_data.
        QCOMPARE(columnsOf(db, "PyloOwnership").size(), 8);
        QCOMPARE(db.triggers(), StorageTest::allTriggers());
        QCOMPARE(db.count("PyloGroup"), 1);
    }

    void emptyUserTableGetsThePrivateUserAgain()
    {
        {
            auto engine = StorageTest::openEngine(m_path);
        }
        Inspector db(m_path);
        // The table stays but loses every row, including the private user; the next start must add
        // it again with class 0.
        QVERIFY(db.exec("DELETE FROM PyloUser"));
        auto engine = StorageTest::openEngine(m_path);
        QVERIFY(engine->isReady());
        QCOMPARE(db.rows("SELECT user_name, user_class FROM PyloUser"),
                 QStringList{kPrivate + "|0"});
    }

    // A database another connection holds stops the start with an error
    // (no engine that looks ready, no connection), changes nothing, and the
    // next start once it is free succeeds. That rows survive a failing probe
    // is shown by tableWithRowsButNoProbeColumnIsKept.
    void busyDatabaseStopsTheStartAndChangesNothing()
    {
        {
            auto engine = StorageTest::openEngine(m_path);
            fillAllTables(*engine);
        }
        Inspector locker(m_path);
        // The exclusive transaction keeps the file locked, and the 50 ms timeout lets the blocked
        // start give up quickly.
        QVERIFY(locker.exec("BEGIN EXCLUSIVE"));
        LocalStorage::setBusyTimeout(50);
        auto blocked = StorageTest::openEngine(m_path);
        QVERIFY(!blocked->isReady());
        QVERIFY(!blocked->startError().isEmpty());
        QVERIFY(!blocked->connection().isValid());
        QVERIFY(locker.exec("ROLLBACK"));

        Inspector db(m_path);
        QCOMPARE(db.count("PyloUser"), 2);
        QCOMPARE(db.count("PyloGroup"), 1);
        // Counts from fillAllTables: ann plus the private user, one group, three authority rows.
        QCOMPARE(db.count("PyloDataAuthority"), 3);
        auto engine = StorageTest::openEngine(m_path);
        QVERIFY2(engine->isReady(), qPrintable(engine->startError()));
    }

    void tableWithRowsButNoProbeColumnIsKept()
    {
        {
            auto engine = StorageTest::openEngine(m_path);
        }
        Inspector db(m_path);
        QVERIFY(db.exec("DROP TABLE PyloDevice"));
        // A PyloDevice of the wrong shape that holds a row: unlike the empty table above, it must
        // not be dropped, so the start has to fail.
        QVERIFY(db.exec("CREATE TABLE PyloDevice (address TEXT, owner TEXT)"));
        QVERIFY(db.exec("INSERT INTO PyloDevice VALUES ('10.0.0.9', 'ann')"));

        auto engine = StorageTest::openEngine(m_path);
        QVERIFY(!engine->isReady());
        QVERIFY2(engine->startError().contains("PyloDevice holds rows"),
                 qPrintable(engine->startError()));
        QCOMPARE(db.rows("SELECT * FROM PyloDevice"), QStringList{"10.0.0.9|ann"});
        // The failed start changed nothing: the checks run in one transaction.
        QCOMPARE(db.count("PyloUser"), 1);
        QVERIFY(db.triggers().contains("insertGroupTrigger"));
    }

    void missingTriggersAreAdded()
    {
        {
            auto engine = StorageTest::openEngine(m_path);
            fillAllTables(*engine);
        }
        Inspector db(m_path);
        for (const char *name : {"insertDeviceTrigger", "deleteOwnershipTrigger",
                                 "checkOwnershipOwnerDnValidTrigger",
                                 "updateMemberDnOwnershipTrigger"})
            QVERIFY(db.exec(QStringLiteral("DROP TRIGGER ") + name));

        auto engine = StorageTest::openEngine(m_path);
        QVERIFY2(engine->isReady(), qPrintable(engine->startError()));
        QCOMPARE(db.triggers(), StorageTest::allTriggers());
        // The authority triggers can be created again for 2 even though they exist, giving 0,
        // while 0 and 4 are refused with -1.
        QCOMPARE(LocalStorageSchema::createAuthorityTriggers(engine->connection(), 2), 0);
        QCOMPARE(LocalStorageSchema::createAuthorityTriggers(engine->connection(), 0), -1);
        QCOMPARE(LocalStorageSchema::createAuthorityTriggers(engine->connection(), 4), -1);
    }

    void unopenablePathFailsEveryWrite_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing folder") << "no/such/folder/data.db";
        QTest::newRow("empty path") << "";
    }

    void unopenablePathFailsEveryWrite()
    {
        QFETCH(QString, path);
        // An empty path is passed as it is; any other path is placed under the temporary folder,
        // so "no/such/folder" lies below folders that do not exist.
        const QString full = path.isEmpty() ? path : m_dir->filePath(path);
        auto engine = StorageTest::openEngine(full);
        QVERIFY(!engine->isReady());
        const QString cause = path.isEmpty() ? QStringLiteral("no database path")
                                             : QStringLiteral("the database file cannot be opened");
        QVERIFY2(engine->startError().startsWith(cause), qPrintable(engine->startError()));
        UserData user;
        user.setValue(UserData::e_user_name, "ann");
        // Writing through the connection of a start that never opened logs this warning and
        // returns -1; ignoreMessage keeps the expected warning from failing the test.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("insertOrReplace error, cmd"));
        QCOMPARE(RowWriter(engine->connection()).writeUserRow(user), -1);
    }

private:
    // Held by pointer so init can replace it, and replacing it deletes the previous test's folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

QTEST_GUILESS_MAIN(TestSchema)
#include "tst_schema.moc"
