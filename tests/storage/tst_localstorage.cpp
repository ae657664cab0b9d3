/*
 * Checks the process-wide LocalStorage engine across its lifetime. The first database path set
 * wins until release() drops both the engine and the path. With no path set, the engine uses the
 * configured data database. The private user's stored credential follows the configured password
 * and salt. The database and its log files lose group and other access. A start after a crash
 * either keeps the commits from the write-ahead log or leaves damaged files byte for byte as they
 * were. Each test gets a fresh TempEnvironment and starts and ends with the engine released, so no
 * path or engine carries over from one test to the next.
 */
#include "StorageTestSupport.h"

#include "common/ConfigHandler.h"
#include "common/SystemSettings.h"
#include "storage/Credential.h"
#include "storage/LocalStorage.h"
#include "tests/support/CrashedDatabase.h"
#include "tests/support/TempEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QtTest>

// The process-wide engine and database path, and the private user under the
// system settings.
class TestLocalStorage : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // A new temporary environment for every test. The release that follows drops any engine or
        // path left behind, so setDatabasePath counts as the first call again.
        m_env = std::make_unique<TempEnvironment>();
        QVERIFY(m_env->isValid());
        LocalStorage::release();
    }

    void cleanup()
    {
        // The engine goes first, while the environment it was opened in still exists.
        LocalStorage::release();
        m_env.reset();
    }

    void firstPathWins()
    {
        const QString first = m_env->root() + "/first.db";
        // An empty path is refused and not kept, so the next call still counts as the first one.
        QVERIFY(!LocalStorage::setDatabasePath(""));
        QVERIFY(LocalStorage::setDatabasePath(first));
        // Once a path is set, a later one fails before any release, and the engine never creates
        // the refused file, as the last check shows.
        QVERIFY(!LocalStorage::setDatabasePath(m_env->root() + "/second.db"));
        QCOMPARE(LocalStorage::databasePath(), first);

        LocalStorage *engine = LocalStorage::instance();
        QVERIFY2(engine->isReady(), qPrintable(engine->startError()));
        QCOMPARE(engine->path(), first);
        // instance() hands back the same engine on every call until release.
        QCOMPARE(LocalStorage::instance(), engine);
        QVERIFY(!QFileInfo::exists(m_env->root() + "/second.db"));
    }

    void releaseForgetsEngineAndPath()
    {
        // With no engine opened yet, release reports false.
        QVERIFY(!LocalStorage::release());
        QVERIFY(LocalStorage::setDatabasePath(m_env->root() + "/a.db"));
        LocalStorage::instance();
        // release reports true once per opened engine and also clears the stored path, so a new
        // path is accepted and the next instance opens it.
        QVERIFY(LocalStorage::release());
        QVERIFY(!LocalStorage::release());
        QVERIFY(LocalStorage::databasePath().isEmpty());
        QVERIFY(LocalStorage::setDatabasePath(m_env->root() + "/b.db"));
        QCOMPARE(LocalStorage::instance()->path(), m_env->root() + "/b.db");
    }

    void withoutAPathTheConfiguredDatabaseIsUsed()
    {
        // No path was set, so the engine falls back to the configured data database, which this
        // environment places under its public folder. Starting creates the file.
        LocalStorage *engine = LocalStorage::instance();
        QCOMPARE(engine->path(), ConfigHandler::dataDbPath());
        QVERIFY(engine->path().startsWith(m_env->publicDir()));
        QVERIFY2(engine->isReady(), qPrintable(engine->startError()));
        QVERIFY(QFileInfo::exists(engine->path()));
    }

    void privateUserVerifiesWithTheConfiguredSecrets()
    {
        QVERIFY(LocalStorage::setDatabasePath(m_env->root() + "/data.db"));
        LocalStorage *engine = LocalStorage::instance();
        QVERIFY(engine->isReady());

        const QByteArray salt = SystemSettings::credentialSalt();
        QCOMPARE(salt.size(), 9);
        // The expected row is name|credential|0, where the credential is built from the private
        // user name, the configured password, class "0" and the configured salt.
        const QString expected =
            makeCredentialWithSalt(QString::fromLatin1(LocalStorage::kPrivateUserName),
                                   SystemSettings::privateUserPassword(), "0", salt);
        StorageTest::Inspector db(engine->path());
        QCOMPARE(db.rows("SELECT user_name, credential, user_class FROM PyloUser"),
                 QStringList{QString::fromLatin1(LocalStorage::kPrivateUserName) + '|' + expected
                             + "|0"});
        // makeCredential without an explicit salt uses the configured one, so it matches the
        // salted call for any user, not only the private one.
        QCOMPARE(makeCredential("ann", "secret", "1"),
                 makeCredentialWithSalt("ann", "secret", "1", salt));
    }

    // The configured password is the one that works: changed in the ini,
    // it takes effect at the next start and the old one stops working.
    void privateCredentialFollowsTheConfiguredPassword()
    {
        const QString path = m_env->root() + "/data.db";
        const QString privateName = QString::fromLatin1(LocalStorage::kPrivateUserName);
        QVERIFY(LocalStorage::setDatabasePath(path));
        QVERIFY(LocalStorage::instance()->isReady());
        // The credential the engine wrote at its first start, taken before the ini changes.
        const QString before = LocalStorage::privateUserCredential();
        LocalStorage::release();

        // The password is changed in the ini while no engine is open. privateUserCredential reads
        // the new value at once, but the stored row only changes when an engine starts again.
        QSettings ini(ConfigHandler::path(false), QSettings::IniFormat);
        ini.setValue("System/PrivateUserPassword", "ChangedByTheOperator7");
        ini.sync();
        const QString after = LocalStorage::privateUserCredential();
        QVERIFY(after != before);
        QVERIFY(LocalStorage::setDatabasePath(path));
        QVERIFY(LocalStorage::instance()->isReady());
        StorageTest::Inspector db(path);
        // After the restart, the private user's row holds only the new credential.
        QCOMPARE(db.rows("SELECT credential FROM PyloUser WHERE user_name = '" + privateName + "'"),
                 QStringList{after});
    }

    // A stored credential works as a password: the database and its log
    // files are readable by their owner only, whatever the folder allows.
    void databaseAndLogFilesAreOwnerOnly()
    {
        const QString folder = m_env->root() + "/open";
        QVERIFY(QDir().mkdir(folder));
        // Group and others may read and enter the folder. The files checked below must still carry
        // no group or other read or write bit.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                  | QFile::ReadGroup | QFile::ExeGroup
                                                  | QFile::ReadOther | QFile::ExeOther));
        const QString path = folder + "/data.db";
        QVERIFY(LocalStorage::setDatabasePath(path));
        QVERIFY(LocalStorage::instance()->isReady());
        const QFile::Permissions groupAndOthers =
            QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
        QCOMPARE(QFile::permissions(path) & groupAndOthers, QFile::Permissions());

        StorageTest::Inspector db(path);
        // An open write transaction with an update makes SQLite create the -wal and -shm files
        // beside the database, so their permissions can be checked. The rollback at the end leaves
        // the data as it was.
        QVERIFY(db.exec("BEGIN IMMEDIATE"));
        QVERIFY(db.exec("UPDATE PyloUser SET extension1 = 'x'"));
        for (const QString &log : {path + "-wal", path + "-shm"}) {
            QVERIFY2(QFile::exists(log), qPrintable(log));
            QCOMPARE(QFile::permissions(log) & groupAndOthers, QFile::Permissions());
        }
        QVERIFY(db.exec("ROLLBACK"));
    }

    void crashedDatabaseStart_data()
    {
        QTest::addColumn<qint64>("keptBytes");
        QTest::addColumn<bool>("usable");
        // A keptBytes of -1 keeps the crashed file whole. 8 * 4096 cuts it to 32768 bytes and 0
        // empties it; both damaged cases expect the start to be refused.
        QTest::newRow("whole") << qint64(-1) << true;
        QTest::newRow("truncated") << qint64(8 * 4096) << false;
        QTest::newRow("emptied") << qint64(0) << false;
    }

    // A crash leaves the last commits in the write-ahead log beside the
    // file. A start refused for a damaged file leaves the file, the log and
    // its index byte for byte as they were; a whole file starts with them.
    void crashedDatabaseStart()
    {
        QFETCH(qint64, keptBytes);
        QFETCH(bool, usable);
        const QString live = m_env->root() + "/live.db";
        const QString path = m_env->root() + "/data.db";
        // A live engine first creates a valid database, then CrashedDatabase::leave puts a crashed
        // state at path. The 5 passed here is the count of 'last commit' rows expected after a
        // usable start.
        QVERIFY(StorageTest::openEngine(live)->isReady());
        QVERIFY(CrashedDatabase::leave(live, path, 5));
        if (keptBytes >= 0)
            QVERIFY(QFile::resize(path, keptBytes));
        // Checksums of the file and its log files, taken before the start, so that a refused start
        // can be shown to leave all of them identical.
        const QStringList before = CrashedDatabase::checksums(path);
        QVERIFY(!before.contains("-"));

        const auto engine = StorageTest::openEngine(path);
        QCOMPARE(engine->isReady(), usable);
        if (!usable) {
            // A refused start must not have replayed, checkpointed or deleted anything, so every
            // checksum is unchanged.
            QCOMPARE(CrashedDatabase::checksums(path), before);
            return;
        }
        StorageTest::Inspector db(path);
        // Seeing all five rows shows that the start kept the commits that were in the log.
        QCOMPARE(db.rows("SELECT count(*) FROM crash_rows WHERE v = 'last commit'"),
                 QStringList {"5"});
    }

    // A crash in a transaction of a file in rollback-journal mode (before
    // its first start finished) leaves its journal; a start rolls the
    // transaction back, as only a writer can, and checks the file then.
    void crashedTransactionIsRolledBack()
    {
        const QString path = m_env->root() + "/data.db";
        QVERIFY(CrashedDatabase::leaveUnfinished(m_env->root() + "/live.db", path));
        // A non-empty -journal beside the file is the crashed transaction still waiting to be
        // rolled back.
        QVERIFY(QFileInfo(path + "-journal").size() > 0);
        const auto engine = StorageTest::openEngine(path);
        QVERIFY2(engine->isReady(), qPrintable(engine->startError()));
        StorageTest::Inspector db(path);
        // NULLIF turns each 'unfinished' value into NULL, which count skips. So 300|300 means 300
        // rows remain and none of them comes from the unfinished transaction.
        QCOMPARE(db.rows("SELECT count(*), count(NULLIF(v, 'unfinished')) FROM crash_rows"),
                 QStringList {"300|300"});
    }

private:
    // The temporary folders and configuration of the current test, created in init and dropped in
    // cleanup.
    std::unique_ptr<TempEnvironment> m_env;
};

QTEST_GUILESS_MAIN(TestLocalStorage)
#include "tst_localstorage.moc"
