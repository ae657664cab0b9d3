/*
 * Tests the timer helpers and the one-shot callback helpers. `TimerCallback` carries a child
 * `QTimer`, a call count, a plain function and a context pointer; `TimerProbe` serves as that
 * context and records, at each call, whether the timer was still active, which shows when a
 * counted timer stops itself. `CountingDelegate` covers the subclass form that overrides
 * `onTimeout`. The one-shot helpers are scheduled with a delay and watched until they delete
 * themselves, covering early deletion, a null callback, a member bound through `memberCallback`,
 * and a guard object whose deletion skips the call.
 */
#include "common/CallbackPair.h"
#include "common/SingleShotCallback.h"
#include "common/SingleShotDataCallback.h"
#include "common/TimerCallback.h"
#include "common/TimerDelegate.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QtTest>

#include <vector>

namespace {
// Records each timer call and whether the timer was still running then;
// ends the loop at the call `stopAfter`, stopping the timer itself when it
// still runs.
struct TimerProbe {
    // Must be set before the timer starts, since every call reads the owner's timer.
    TimerCallback *owner = nullptr;
    QEventLoop loop;
    std::vector<bool> activeAtCall;
    int stopAfter = 0;

    // The size after the push is the number of this call, so `stopAfter` 3 ends the loop on the
    // third call; stopping the timer here is what ends an endless timer.
    static void onTimer(void *context)
    {
        auto *probe = static_cast<TimerProbe *>(context);
        probe->activeAtCall.push_back(probe->owner->timer.isActive());
        if (int(probe->activeAtCall.size()) == probe->stopAfter) {
            probe->owner->timer.stop();
            probe->loop.quit();
        }
    }
};

// `count` and `timer` are inherited; a loop end at zero relies on the count having run down by the
// last expected call.
class CountingDelegate : public TimerDelegate
{
public:
    int calls = 0;
    QEventLoop loop;
    void onTimeout() override
    {
        ++calls;
        if (count == 0)
            loop.quit();
    }
};

struct Receiver {
    std::vector<int> values;
    void onValue(int value) { values.push_back(value); }
};

struct Call {
    void *first = nullptr;
    void *second = nullptr;
    int value = 0;
    int calls = 0;
};

// Stores the context it was given, so the test can check it got back the pointer it scheduled.
void recordValue(void *context, int value)
{
    auto *call = static_cast<Call *>(context);
    call->first = context;
    call->value = value;
    ++call->calls;
}

// Keeps both words, so a test can tell whether they arrived in the order they were scheduled.
void recordWords(void *first, void *second)
{
    auto *call = static_cast<Call *>(second);
    call->first = first;
    call->second = second;
    ++call->calls;
}

// Runs an event loop for up to five seconds; false means the object never deleted itself.
bool waitForDeletion(QObject *object)
{
    QSignalSpy destroyed(object, &QObject::destroyed);
    return destroyed.wait(5000);
}
}

class TestCallbacks : public QObject
{
    Q_OBJECT

private slots:
    void countedTimerStopsAfterItsCalls()
    {
        TimerCallback timer;
        TimerProbe probe;
        probe.owner = &timer;
        probe.stopAfter = 3;
        timer.count = 3;
        timer.callback = &TimerProbe::onTimer;
        timer.data = &probe;
        timer.timer.start(10);
        probe.loop.exec();
        // The third call already sees the timer stopped, and the count ends at 0.
        QCOMPARE(probe.activeAtCall, (std::vector<bool>{true, true, false}));
        QCOMPARE(timer.count, 0);

        // Started again with the count used up: one more call, then stopped.
        probe.activeAtCall.clear();
        // With the count used up, a restart yields one call that finds the timer already stopped;
        // the probe ends the loop there.
        probe.stopAfter = 1;
        timer.timer.start(10);
        probe.loop.exec();
        QCOMPARE(probe.activeAtCall, std::vector<bool>{false});
    }

    void endlessTimerRunsUntilStopped()
    {
        TimerCallback timer;
        TimerProbe probe;
        probe.owner = &timer;
        probe.stopAfter = 5;
        timer.callback = &TimerProbe::onTimer;
        timer.data = &probe;
        // The default count is -1, which the next checks show means no limit: five calls with the
        // timer active, and the count is never decremented.
        QCOMPARE(timer.count, -1);
        timer.timer.start(1);
        probe.loop.exec();
        QCOMPARE(probe.activeAtCall, std::vector<bool>(5, true));
        QVERIFY(!timer.timer.isActive());
        QCOMPARE(timer.count, -1);
    }

    void timerIsAChildOfItsCallback()
    {
        TimerCallback timer;
        // The callback object parents its timer, so the timer is destroyed with it.
        QCOMPARE(timer.timer.parent(), &timer);
    }

    void delegateCallsItsOwnOperation()
    {
        CountingDelegate delegate;
        delegate.count = 2;
        delegate.timer.start(1);
        delegate.loop.exec();
        QVERIFY(!delegate.timer.isActive());
        QCOMPARE(delegate.calls, 2);
    }

    void singleShotRunsFromTheEventLoop()
    {
        Call call;
        // A zero delay still defers the call until the event loop runs, which is why nothing has
        // been called yet on the next line.
        SingleShotCallback *shot = SingleShotCallback::schedule(0, &recordValue, &call, 42);
        QCOMPARE(call.calls, 0);
        QVERIFY(waitForDeletion(shot));
        QCOMPARE(call.calls, 1);
        QCOMPARE(call.value, 42);
        QCOMPARE(call.first, static_cast<void *>(&call));
    }

    void singleShotDeletedEarlyStillCalls()
    {
        Call call;
        // Deleting before the 60-second timer fires still makes the call, during the delete.
        SingleShotCallback *shot = SingleShotCallback::schedule(60000, &recordValue, &call, 7);
        delete shot;
        QCOMPARE(call.calls, 1);
        QCOMPARE(call.value, 7);
    }

    void singleShotWithoutCallbackIsJustDeleted()
    {
        // With no callback, the shot only deletes itself.
        SingleShotCallback *shot = SingleShotCallback::schedule(0, nullptr, nullptr, 1);
        QVERIFY(waitForDeletion(shot));
    }

    void singleShotBindsAMember()
    {
        Receiver receiver;
        SingleShotCallback *shot =
            SingleShotCallback::schedule(0, &memberCallback<&Receiver::onValue>, &receiver, 5);
        QVERIFY(waitForDeletion(shot));
        QCOMPARE(receiver.values, std::vector<int>{5});
    }

    void guardedSingleShotSkipsAGoneContext_data()
    {
        QTest::addColumn<bool>("guardAlive");
        QTest::addColumn<int>("calls");
        QTest::newRow("guard alive") << true << 1;
        QTest::newRow("guard gone") << false << 0;
    }

    void guardedSingleShotSkipsAGoneContext()
    {
        QFETCH(bool, guardAlive);
        QFETCH(int, calls);
        Call call;
        auto *dialog = new QObject;
        SingleShotCallback *shot = SingleShotCallback::schedule(0, &recordValue, &call, 3, dialog);
        // Deleting the guard before the loop runs skips the call, but the shot still deletes
        // itself.
        if (!guardAlive)
            delete dialog;
        QVERIFY(waitForDeletion(shot));
        QCOMPARE(call.calls, calls);
        if (guardAlive)
            delete dialog;
    }

    void dataSingleShotPassesBothWordsInOrder()
    {
        Call call;
        int first = 0;
        SingleShotDataCallback *shot =
            SingleShotDataCallback::schedule(0, &recordWords, &first, &call);
        QCOMPARE(call.calls, 0);
        QVERIFY(waitForDeletion(shot));
        QCOMPARE(call.calls, 1);
        QCOMPARE(call.first, static_cast<void *>(&first));
        QCOMPARE(call.second, static_cast<void *>(&call));
    }

    void guardedDataSingleShotSkipsAGoneContext()
    {
        Call call;
        auto *delegate = new QObject;
        SingleShotDataCallback *shot =
            SingleShotDataCallback::schedule(0, &recordWords, nullptr, &call, delegate);
        delete delegate;
        QVERIFY(waitForDeletion(shot));
        QCOMPARE(call.calls, 0);
    }
};

QTEST_GUILESS_MAIN(TestCallbacks)
#include "tst_callbacks.moc"
