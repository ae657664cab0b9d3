/*
 * Checks that a hard kill does not lose acknowledged writes or corrupt the database. Writer
 * threads each hold a DataSession and write batches of group names; the names writeGroups reports
 * in its written list are appended to m_written under m_mutex, and m_progress is woken. The main
 * thread waits on m_progress until enough names are recorded or a writer failed, then kills the
 * service, raises m_stop and joins the writers. The slots run in declaration order:
 * killDuringWrites leaves the service stopped, and loginTimesSurviveAKill starts it again before
 * reading the user table straight from the database file.
 */
#include "DataSession.h"
#include "ServiceUnderTest.h"

#include <QMutex>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QWaitCondition>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

// The service killed with SIGKILL in the middle of a stream of writes and
// started again: the database file passes SQLite's integrity check and
// every write the service answered with 200 is there.
class TestCrashSafety : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void killDuringWrites();
    void loginTimesSurviveAKill();

private:
    // Four writers, so the kill comes while all of them are mid-stream.
    static constexpr int kWriters = 4;
    static constexpr int kBatch = 8;
    // Counted in names, not batches: eight full batches of kBatch give 64, which already passes
    // the threshold.
    static constexpr int kWritesBeforeKill = 60;

    void runWriter(int index);
    static QString integrityCheck(const QString &databaseFile);

    ServiceUnderTest m_service;
    // Atomic because each writer thread reads it without taking m_mutex.
    std::atomic<bool> m_stop {false};
    QMutex m_mutex;
    // Paired with m_mutex; woken after each batch and on a failed open, so the waiting thread
    // rechecks its condition.
    QWaitCondition m_progress;
    QStringList m_written;
    QStringList m_failures;
};

void TestCrashSafety::initTestCase()
{
    QCOMPARE(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    QList<ServiceUnderTest::User> users;
    for (int i = 0; i < kWriters; ++i)
        users.append({QStringLiteral("writer%1").arg(i), QStringLiteral("pw%1").arg(i), 0});
    QVERIFY(m_service.prepare(users));
    QVERIFY2(m_service.start(), m_service.output().constData());
}

void TestCrashSafety::cleanupTestCase()
{
    curl_global_cleanup();
}

void TestCrashSafety::runWriter(int index)
{
    DataSession session(m_service.port(), m_service.caFile(),
                        QStringLiteral("writer%1:pw%1").arg(index).toUtf8());
    const QString opened = session.open();
    if (!opened.isEmpty()) {
        QMutexLocker lock(&m_mutex);
        m_failures.append(QStringLiteral("writer %1 %2").arg(index).arg(opened));
        // Without this wake the main thread would sit out its whole 20-second wait before noticing
        // the failure.
        m_progress.wakeAll();
        return;
    }
    // m_stop is read once per batch, so a writer finishes its current request, which fails once
    // the service is dead, before it exits.
    for (int n = 0; !m_stop; ++n) {
        QStringList names;
        for (int i = 0; i < kBatch; ++i)
            names.append(QStringLiteral("w%1-%2-%3").arg(index).arg(n).arg(i));
        QStringList written;
        const KeepAliveClient::Reply reply = session.writeGroups(names, &written);
        // A 409 is answered by fetching the changes so the writer's next batch can be accepted;
        // the reply is not checked.
        if (reply.status == 409)
            session.send("GET", "DiffData");
        QMutexLocker lock(&m_mutex);
        // Only names the session reports as written are recorded, so the later check covers
        // acknowledged writes alone.
        m_written += written;
        m_progress.wakeAll();
    }
}

QString TestCrashSafety::integrityCheck(const QString &databaseFile)
{
    QString verdict;
    {
        // A separately named connection, opened in its own scope so the database and query objects
        // are gone before removeDatabase drops the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                    QStringLiteral("integrity"));
        db.setDatabaseName(databaseFile);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("PRAGMA integrity_check")) && query.next())
                verdict = query.value(0).toString();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("integrity"));
    return verdict;
}

void TestCrashSafety::killDuringWrites()
{
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i)
        writers.emplace_back([this, i] { runWriter(i); });
    {
        QMutexLocker lock(&m_mutex);
        while (m_written.size() < kWritesBeforeKill && m_failures.isEmpty()) {
            // Each wait is bounded to 20 s; a timeout ends the loop, and the size check after the
            // join then fails the test.
            if (!m_progress.wait(&m_mutex, 20000))
                break;
        }
    }
    // The writers are mid-stream: requests are in flight when the service dies.
    m_service.killHard();
    // Raised only after the kill, so writers are still sending when the process dies.
    m_stop = true;
    for (std::thread &writer : writers)
        writer.join();
    QVERIFY2(m_failures.isEmpty(), qPrintable(m_failures.join('\n')));
    QVERIFY(m_written.size() >= kWritesBeforeKill);

    QVERIFY2(m_service.start(), m_service.output().constData());
    // Runs against the file after the restart, while the service has it open again.
    QCOMPARE(integrityCheck(m_service.databaseFile()), QStringLiteral("ok"));
    DataSession reader(m_service.port(), m_service.caFile(), ServiceUnderTest::privateLogin());
    QCOMPARE(reader.open(), QString());
    const QSet<QString> stored = reader.groupNames();
    for (const QString &name : std::as_const(m_written))
        QVERIFY2(stored.contains(name), qPrintable(name));
    // The restarted service writes again.
    QStringList written;
    QCOMPARE(reader.writeGroups({QStringLiteral("after-restart")}, &written).status, 200L);
    QCOMPARE(written, QStringList {QStringLiteral("after-restart")});
    QCOMPARE(m_service.stop(), 0);
}

// A login's time is written without waiting for the disk: it survives the
// process being killed all the same. Logins leave the users where they are
// in the user list.
void TestCrashSafety::loginTimesSurviveAKill()
{
    QVERIFY2(m_service.start(), m_service.output().constData());
    QMap<QString, QString> loginTimes;
    // Logging in from writer3 down to writer0 makes the order check at the end distinguish list
    // order from login order.
    for (int i = kWriters - 1; i >= 0; --i) {
        const QString name = QStringLiteral("writer%1").arg(i);
        DataSession session(m_service.port(), m_service.caFile(),
                            QStringLiteral("%1:pw%2").arg(name).arg(i).toUtf8());
        QCOMPARE(session.open(), QString());
        loginTimes.insert(name, session.loginRecord()->value(UserData::e_last_login));
        QVERIFY(!loginTimes.value(name).isEmpty());
    }
    m_service.killHard();

    // Reads the file directly after the kill, with no service running to flush anything.
    QVERIFY(LocalStorage::setDatabasePath(m_service.databaseFile()));
    DataObjList users;
    QCOMPARE(LocalStorage::instance()->readAllUsers(users), 0);
    // Released before the comparisons, since a failing QCOMPARE returns from the slot and would
    // skip the release.
    LocalStorage::release();
    QStringList listed;
    for (const pDataObj &user : std::as_const(users)) {
        const QString name = user->value(UserData::e_user_name);
        // Skips users this slot did not log in.
        if (!loginTimes.contains(name))
            continue;
        listed.append(name);
        QCOMPARE(user->value(UserData::e_last_login), loginTimes.value(name));
    }
    QCOMPARE(listed, QStringList({"writer0", "writer1", "writer2", "writer3"}));
}

QTEST_GUILESS_MAIN(TestCrashSafety)
#include "tst_crashsafety.moc"
