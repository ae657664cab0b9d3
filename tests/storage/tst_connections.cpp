/*
 * Tests how LocalStorage hands out database connections: one per thread, reused within a thread,
 * removed when the thread ends or its engine is destroyed, and none from an engine that failed to
 * open. It also checks that read statements kept prepared between runs hold no snapshot and do not
 * outlive their engine, and that a statement can run again from inside its own row handler. Each
 * test gets a fresh database in a temporary directory, with user ann written by init.
 */
#include "StorageTestSupport.h"

#include "model/GroupData.h"
#include "model/UserData.h"
#include "storage/RowWriter.h"
#include "storage/SqlRows.h"
#include "storage/UserReader.h"

#include <QSemaphore>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {
bool hasConnection(const QString &name)
{
    // Absence from Qt's process-wide list of connection names means the connection was removed
    // from it.
    return QSqlDatabase::connectionNames().contains(name);
}
}

class TestConnections : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_engine = StorageTest::openEngine(m_dir->filePath("data.db"));
        QVERIFY(m_engine->isReady());
        UserData ann;
        ann.setValue(UserData::e_user_name, "ann");
        // Writes user ann, the owner of the groups the threads write and a user the reader test
        // finds.
        QCOMPARE(RowWriter(m_engine->connection()).writeUserRow(ann), 0);
    }

    void cleanup() { m_engine.reset(); }

    // Plain threads (not QThreads) write at the same time; each sees the row
    // ids of its own inserts and its connection closes when it ends.
    void everyThreadHasItsOwnConnection()
    {
        constexpr int kThreads = 4;
        constexpr int kGroups = 25;
        // Threads block on start until all are created; release then lets all four write at once.
        QSemaphore start;
        std::atomic_int mismatches{0};
        std::atomic_int failures{0};
        std::vector<QString> names(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.acquire();
                // Fetched on the worker thread, so the engine must give this thread its own
                // connection.
                const QSqlDatabase db = m_engine->connection();
                names[t] = db.connectionName();
                for (int i = 0; i < kGroups; ++i) {
                    GroupData group;
                    group.setValue(GroupData::e_group_name, QStringLiteral("g%1-%2").arg(t).arg(i));
                    group.setValue(GroupData::e_owner, "ann");
                    if (RowWriter(db).writeGroupRow(group) != 0) {
                        ++failures;
                        continue;
                    }
                    QSqlQuery query(db);
                    // The DN that writeGroupRow set must select the group this thread just wrote.
                    query.prepare("SELECT group_name FROM PyloGroup WHERE DN = ?");
                    query.addBindValue(group.value(GroupData::e_DN));
                    if (!query.exec() || !query.next()
                        || query.value(0).toString() != group.value(GroupData::e_group_name))
                        ++mismatches;
                }
            });
        }
        start.release(kThreads);
        for (std::thread &thread : threads)
            thread.join();

        QCOMPARE(failures.load(), 0);
        QCOMPARE(mismatches.load(), 0);
        Inspector db(m_engine->path());
        QCOMPARE(db.count("PyloGroup"), kThreads * kGroups);
        // Each group written also adds one authority row, so both tables hold 4 × 25 = 100.
        QCOMPARE(db.count("PyloDataAuthority"), kThreads * kGroups);
        const QString mine = m_engine->connection().connectionName();
        for (const QString &name : names) {
            QVERIFY(!name.isEmpty());
            QVERIFY(name != mine);
            // After join the threads have ended, so their connections must be gone from the list.
            QVERIFY2(!hasConnection(name), qPrintable(name));
        }
        // Four distinct names show that no two threads shared a connection.
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), kThreads);
    }

    void sameThreadReusesItsConnection()
    {
        const QString first = m_engine->connection().connectionName();
        QCOMPARE(m_engine->connection().connectionName(), first);
        QVERIFY(m_engine->connection().isOpen());
        QSqlQuery pragma(m_engine->connection());
        // Foreign key checking must be on for the connection the engine hands out.
        QVERIFY(pragma.exec("PRAGMA foreign_keys"));
        QVERIFY(pragma.next());
        QCOMPARE(pragma.value(0).toInt(), 1);
    }

    // A thread's connection of an engine that went away is closed on the
    // thread's next use of any engine.
    void connectionsOfAGoneEngineAreClosed()
    {
        // The semaphores order the steps: the worker opens a connection of m_engine, waits while
        // the main thread destroys that engine, then uses the other engine.
        QSemaphore opened, released, done;
        QString oldName;
        bool otherWorks = false;
        auto other = StorageTest::openEngine(m_dir->filePath("other.db"));
        std::thread worker([&] {
            oldName = m_engine->connection().connectionName();
            opened.release();
            released.acquire();
            otherWorks = other->connection().isOpen();
            done.release();
        });
        opened.acquire();
        QVERIFY(hasConnection(oldName));
        const QString mainName = m_engine->connection().connectionName();
        m_engine.reset();
        // Destroying the engine removes the main thread's connection at once, while the worker's
        // stays listed until the worker next uses an engine.
        QVERIFY(!hasConnection(mainName));
        released.release();
        done.acquire();
        QVERIFY(otherWorks);
        QVERIFY(!hasConnection(oldName));
        worker.join();
    }

    // Read statements are kept prepared between runs: a kept one holds no
    // snapshot (a checkpoint is not kept waiting, later writes are seen),
    // and it goes with its engine.
    void keptStatementsHoldNothingBetweenRuns()
    {
        {
            UserReader reader(m_engine->connection());
            // -11 for a user that is not there yet, 0 for ann.
            QCOMPARE(reader.loadUser("bob"), -11);
            QCOMPARE(reader.loadUser("ann"), 0);
            Inspector other(m_engine->path());
            QVERIFY(other.exec("INSERT INTO PyloUser (user_name, profile) VALUES ('bob', '')"));
            // SQLite answers a checkpoint with one row whose first field is 0 only when nothing
            // kept it busy, so the reader's kept statement holds no snapshot.
            const QStringList checkpoint = other.rows("PRAGMA wal_checkpoint(TRUNCATE)");
            QCOMPARE(checkpoint.size(), 1);
            QVERIFY2(checkpoint.first().startsWith("0|"), qPrintable(checkpoint.first()));
            // bob, written after the reader's last run, must now be found.
            QCOMPARE(reader.loadUser("bob"), 0);
        }

        // Destroying the engine must not warn that a connection is still in use, so the kept
        // statements go with their engine.
        QTest::failOnWarning(QRegularExpression("in use"));
        m_engine.reset();
    }

    // A row handler that runs the statement it is called from gets its own.
    void statementRunFromItsOwnRows()
    {
        const QSqlDatabase db = m_engine->connection();
        UserData bob;
        bob.setValue(UserData::e_user_name, "bob");
        QCOMPARE(RowWriter(db).writeUserRow(bob), 0);
        const QString byName =
            "SELECT user_name FROM PyloUser WHERE user_name IN (?, ?) ORDER BY user_name";
        // The second round runs the statements kept by the first.
        for (int round = 0; round < 2; ++round) {
            QStringList outer, inner;
            QVERIFY(SqlRows::each(db, byName, {"ann", "bob"}, [&](const QSqlQuery &row) {
                outer << SqlRows::text(row, 0);
                // The inner run starts while the outer one is still stepping, so it needs a
                // statement of its own; it runs fully for each outer row, giving four names, and
                // the outer run still sees both rows.
                QVERIFY(SqlRows::each(db, byName, {"ann", "bob"}, [&](const QSqlQuery &again) {
                    inner << SqlRows::text(again, 0);
                }));
            }));
            QCOMPARE(outer, QStringList({"ann", "bob"}));
            QCOMPARE(inner, QStringList({"ann", "bob", "ann", "bob"}));
        }
    }

    void notReadyEngineGivesNoConnectionOnAnyThread()
    {
        Inspector locker(m_engine->path());
        // An exclusive lock held by another connection keeps the new engine from getting ready;
        // the 20 ms timeout makes it give up quickly and is restored right after.
        QVERIFY(locker.exec("BEGIN EXCLUSIVE"));
        LocalStorage::setBusyTimeout(20);
        auto blocked = StorageTest::openEngine(m_engine->path());
        LocalStorage::setBusyTimeout(5000);
        QVERIFY(!blocked->isReady());
        bool valid = true;
        // Asked from a fresh thread, the not-ready engine must still give an invalid connection.
        std::thread worker([&] { valid = blocked->connection().isValid(); });
        worker.join();
        QVERIFY(!valid);
        // Releases the lock so cleanup can close the database.
        QVERIFY(locker.exec("ROLLBACK"));
    }

private:
    using Inspector = StorageTest::Inspector;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<LocalStorage> m_engine;
};

QTEST_GUILESS_MAIN(TestConnections)
#include "tst_connections.moc"
