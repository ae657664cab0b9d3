/*
 * Tests StorageLock from several threads. Shared locks held by readers coexist with each other and
 * with one write taken by tryLock. Queued writers are served in arrival order, a timed writer that
 * gives up leaves the queue, and a thread that already holds the lock is refused at once.
 * std::thread workers are coordinated with semaphores, joins and waitForQueue, which polls
 * waitingThreads.
 */
#include "server/StorageLock.h"

#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {
// Not a timed wait: yields until `count` writers queue up at the lock.
void waitForQueue(const StorageLock &lock, int count)
{
    // Polls with a yield and no limit, so if the count is never reached the test hangs instead of
    // failing.
    while (lock.waitingThreads() < count)
        QThread::yieldCurrentThread();
}
}

class TestStorageLock : public QObject
{
    Q_OBJECT

private slots:
    void readsShareItWithEachOtherAndOneWrite();
    void writesAreServedInTheOrderTheyCame();
    void writerWhoseWaitRanOutLeavesTheQueue();
    void threadThatHoldsItIsRefusedAtOnce_data();
    void threadThatHoldsItIsRefusedAtOnce();
};

void TestStorageLock::readsShareItWithEachOtherAndOneWrite()
{
    StorageLock lock;
    QSemaphore readersIn;
    QSemaphore readersMayLeave;
    // Counts the readers that actually got the lock.
    std::atomic<int> shared {0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            const bool locked = lock.lockShared();
            shared += locked ? 1 : 0;
            readersIn.release();
            readersMayLeave.acquire();
            if (locked)
                lock.unlock();
        });
    }
    // Blocks until all three readers are inside and still holding their shared locks.
    readersIn.acquire(3);
    QCOMPARE(shared.load(), 3);
    QCOMPARE(lock.readers(), 3);
    // A write beside the reads, but only one.
    QVERIFY(lock.tryLock());
    bool secondWriter = true;
    // A second write attempt is made from another thread because the holding thread itself would
    // be refused anyway, as the last test shows.
    std::thread other([&] { secondWriter = lock.tryLock(); });
    other.join();
    QVERIFY(!secondWriter);
    lock.unlock();
    // The readers leave only after the write has been given back.
    readersMayLeave.release(3);
    for (std::thread &reader : readers)
        reader.join();
    QCOMPARE(lock.readers(), 0);
    // Once every reader has gone, the write lock is free again.
    QVERIFY(lock.tryLock());
    lock.unlock();
}

void TestStorageLock::writesAreServedInTheOrderTheyCame()
{
    StorageLock lock;
    // The main thread holds the lock, so every writer started below has to queue.
    QVERIFY(lock.lock());
    QMutex orderMutex;
    QList<int> order;
    std::vector<std::thread> writers;
    for (int i = 0; i < 5; ++i) {
        // A writer whose lock() fails logs -1 and skips unlock.
        writers.emplace_back([&, i] {
            const bool locked = lock.lock();
            {
                QMutexLocker guard(&orderMutex);
                order << (locked ? i : -1);
            }
            if (locked)
                lock.unlock();
        });
        // Each writer is started only after the previous one has queued, which fixes the arrival
        // order 0 to 4 that the final order must match.
        waitForQueue(lock, i + 1);
    }
    // Queued behind the others: an untimed try does not pass them either.
    bool jumped = true;
    std::thread impatient([&] { jumped = lock.tryLock(); });
    impatient.join();
    QVERIFY(!jumped);
    // Releasing lets the queued writers in one at a time, each unlocking for the next.
    lock.unlock();
    for (std::thread &writer : writers)
        writer.join();
    QCOMPARE(order, QList<int>({0, 1, 2, 3, 4}));
    QCOMPARE(lock.waitingThreads(), 0);
}

void TestStorageLock::writerWhoseWaitRanOutLeavesTheQueue()
{
    StorageLock lock;
    QVERIFY(lock.lock());
    std::atomic<bool> timedOut {false};
    // Waits up to 300 ms; timedOut becomes true when tryLock returns false.
    std::thread patient([&] { timedOut = !lock.tryLock(300); });
    waitForQueue(lock, 1);
    bool served = false;
    std::thread next([&] {
        served = lock.lock();
        if (served)
            lock.unlock();
    });
    // Not a timed wait: until the second writer queues behind the first,
    // or the first has given up already.
    while (lock.waitingThreads() < 2 && !timedOut)
        QThread::yieldCurrentThread();
    // The first writer gives up while the lock is held; the one behind it
    // is not kept waiting for it.
    patient.join();
    QVERIFY(timedOut);
    // After the first writer leaves, only the second remains queued.
    waitForQueue(lock, 1);
    QCOMPARE(lock.waitingThreads(), 1);
    lock.unlock();
    next.join();
    QVERIFY(served);
    QCOMPARE(lock.waitingThreads(), 0);
}

void TestStorageLock::threadThatHoldsItIsRefusedAtOnce_data()
{
    QTest::addColumn<bool>("heldForWriting");
    QTest::newRow("held for writing") << true;
    QTest::newRow("held for reading") << false;
}

void TestStorageLock::threadThatHoldsItIsRefusedAtOnce()
{
    QFETCH(bool, heldForWriting);
    StorageLock lock;
    // The same checks run whether the thread holds the lock for writing or reading.
    QVERIFY(heldForWriting ? lock.lock() : lock.lockShared());
    QVERIFY(lock.isHeldByCurrentThread());
    // Each further attempt by the holder returns false at once, even with a 60-second timeout, and
    // queues nothing.
    QVERIFY(!lock.lock());
    QVERIFY(!lock.tryLock(60000));
    QVERIFY(!lock.tryLock());
    QVERIFY(!lock.lockShared());
    QCOMPARE(lock.waitingThreads(), 0);
    bool heldElsewhere = true;
    // Held-by-current-thread is per thread: another thread gets false.
    std::thread other([&] { heldElsewhere = lock.isHeldByCurrentThread(); });
    other.join();
    QVERIFY(!heldElsewhere);
    lock.unlock();
    QVERIFY(!lock.isHeldByCurrentThread());
    QCOMPARE(lock.readers(), 0);
}

QTEST_GUILESS_MAIN(TestStorageLock)
#include "tst_storagelock.moc"
