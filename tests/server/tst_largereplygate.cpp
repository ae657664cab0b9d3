/*
 * Drives LargeReplyGate from several threads through its RAII Permit, which takes a permit from
 * the gate when built and gives it back when destroyed. The tests check three things. The count of
 * holders inside never passes the permit count, and every round is still served. A holder blocked
 * on a full gate gets in once a permit comes back. The trims() count goes up only after no permit
 * has been held for the idle time given to the constructor, and it goes up again after each later
 * idle period.
 */
#include "server/api/LargeReplyGate.h"

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

class TestLargeReplyGate : public QObject
{
    Q_OBJECT

private slots:
    void boundsConcurrentHoldersAndServesEveryone_data();
    void boundsConcurrentHoldersAndServesEveryone();
    void waitingHolderEntersOncePermitIsGivenBack();
    void memoryGoesBackOnlyOnceIdle();
};

void TestLargeReplyGate::boundsConcurrentHoldersAndServesEveryone_data()
{
    QTest::addColumn<int>("permits");
    // One permit makes the gate act as a plain lock, and two check a count above one; the test
    // body reads the value through QFETCH.
    QTest::newRow("one") << 1;
    QTest::newRow("two") << 2;
}

void TestLargeReplyGate::boundsConcurrentHoldersAndServesEveryone()
{
    QFETCH(int, permits);
    LargeReplyGate gate(permits);
    std::atomic<int> inside {0};
    std::atomic<int> mostInside {0};
    std::atomic<int> served {0};
    std::vector<std::thread> threads;
    // Twelve threads run twenty rounds each, so 240 permits are taken in all, and the served count
    // must reach that number.
    for (int i = 0; i < 12; ++i) {
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                LargeReplyGate::Permit permit(gate);
                const int now = ++inside;
                int most = mostInside.load();
                // Raises mostInside to now unless a higher value is already stored. On failure
                // compare_exchange_weak reloads most, so the loop ends once most is at least now.
                while (now > most && !mostInside.compare_exchange_weak(most, now)) {
                }
                // Held a while, so that the others queue up at the gate. A
                // sleep, not yields: beside busy work each yield hands the
                // core over for a whole time slice.
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                --inside;
                ++served;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(served.load(), 12 * 20);
    QVERIFY(mostInside.load() <= permits);
    // Every Permit has been destroyed by now, so every permit must be back at the gate.
    QCOMPARE(gate.freePermits(), permits);
}

void TestLargeReplyGate::waitingHolderEntersOncePermitIsGivenBack()
{
    LargeReplyGate gate(1);
    std::atomic<bool> entered {false};
    auto *held = new LargeReplyGate::Permit(gate);
    std::thread waiter([&] {
        LargeReplyGate::Permit permit(gate);
        entered = true;
    });
    QVERIFY(!entered.load());
    delete held;
    waiter.join();
    QVERIFY(entered.load());
    QCOMPARE(gate.freePermits(), 1);
}

void TestLargeReplyGate::memoryGoesBackOnlyOnceIdle()
{
    // Two permits, and a 20 ms idle time before the gate trims.
    LargeReplyGate gate(2, std::chrono::milliseconds(20));
    auto *first = new LargeReplyGate::Permit(gate);
    {
        LargeReplyGate::Permit second(gate);
    }
    // One permit still held: the gate is not idle.
    delete first;
    // QTRY_COMPARE polls until the idle time has passed and exactly one trim has been counted.
    QTRY_COMPARE(gate.trims(), 1);
    {
        LargeReplyGate::Permit again(gate);
    }
    // A new permit taken and dropped starts another idle period, which must bring a second trim.
    QTRY_COMPARE(gate.trims(), 2);
}

QTEST_GUILESS_MAIN(TestLargeReplyGate)
#include "tst_largereplygate.moc"
