/*
 * Tests the path from a StorageAccessHelper's sender to the delegates of a HelperEventHandler.
 * Connecting a handler to a helper makes its written and read events reach each added delegate in
 * adding order, filtered by the delegate's data-type mask and ignore flags. The same path also
 * covers event codes derived from helper notifications, the HelperEventHandlerMap registry that
 * connectHelperEventHandlers uses, and delivery across threads. RecordingDelegate writes every
 * call into an EventLog shared with the test; the log is mutex-guarded and counts arrivals on a
 * semaphore and a signal so tests can wait on either side of a thread boundary.
 */
#include "server/HelperEventCodes.h"
#include "server/HelperEventDelegate.h"
#include "server/HelperEventHandler.h"
#include "server/HelperEventHandlerMap.h"
#include "server/HelperEventSender.h"
#include "server/StorageAccessHelper.h"

#include "model/AccessSessionData.h"
#include "model/BatchDescriptorData.h"
#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/UserData.h"

#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>

namespace {
// One delegate call: the thread it ran on, the delegate's name, the record's type name and first
// value, and the event arguments as received.
struct Event
{
    QThread *thread;
    QString delegate;
    QString type;
    QString tag;
    int code;
    bool publicBased;
    int error;
};

// What the delegates of one test saw. Delegates may run in any thread; the
// log signals each event and counts it on a semaphore, so that tests can
// wait for deliveries without sleeping.
class EventLog : public QObject
{
    Q_OBJECT

public:
    // The mutex is released before signalling, so a woken waiter that calls events() never meets
    // the mutex still held by this call.
    void add(const Event &event)
    {
        {
            QMutexLocker lock(&m_mutex);
            m_events.append(event);
        }
        arrived.release();
        emit eventArrived();
    }

    // Returns a copy under the lock, so callers can iterate while other threads keep adding.
    QList<Event> events()
    {
        QMutexLocker lock(&m_mutex);
        return m_events;
    }

    // Runs the calling thread's event loop until `count` events arrived.
    bool waitInThisThread(int count)
    {
        // The spy exists before the count is checked, so an event arriving between the check and
        // the wait is still caught; each wait allows 5000 ms for the next signal.
        QSignalSpy spy(this, &EventLog::eventArrived);
        while (events().size() < count) {
            if (!spy.wait(5000))
                return false;
        }
        return true;
    }

    // One permit per event; tryAcquire(n, timeout) lets a thread without a running event loop wait
    // for n events.
    QSemaphore arrived;

signals:
    void eventArrived();

private:
    QMutex m_mutex;
    QList<Event> m_events;
};

// A delegate with settable answers that logs what it receives; the tag is
// the record's first value.
class RecordingDelegate : public HelperEventDelegate
{
public:
    // The default mask is addDataTypeToMask(4, 0), which the masks test shows is 0x7fffffff, so
    // the delegate accepts every data type.
    RecordingDelegate(EventLog &log, QString name, int mask = addDataTypeToMask(4, 0))
        : m_log(log), m_name(std::move(name)), m_mask(mask)
    {
    }
    // onDestroyed lets a test observe when the handler deletes this delegate.
    ~RecordingDelegate() override
    {
        if (onDestroyed)
            onDestroyed();
    }

    int dataTypeMask() override { return m_mask; }
    bool ignoreCheckEvent() override { return m_ignoreCheck; }
    bool ignoreReadEvent() override { return m_ignoreRead; }
    bool ignoreWriteEvent() override { return m_ignoreWrite; }
    // A null record is logged with empty type and tag rather than dereferenced.
    void onEvent(pDataObj obj, int event, bool public_based, int error) override
    {
        m_log.add({QThread::currentThread(), m_name, obj ? obj->typeName() : QString(),
                   obj ? obj->value(0) : QString(), event, public_based, error});
    }
    QString name() override { return m_name; }

    // Public so dispatch can set the answers per data row.
    bool m_ignoreCheck = false;
    bool m_ignoreRead = false;
    bool m_ignoreWrite = false;
    std::function<void()> onDestroyed;

private:
    EventLog &m_log;
    QString m_name;
    int m_mask;
};

// Any type name not listed, such as "AccessSession", yields an AccessSessionData; the tag goes
// into value 0, which the log reads back.
pDataObj makeRecord(const QString &type, const QString &tag = QString())
{
    pDataObj record;
    if (type == QLatin1String("User"))
        record.reset(new UserData);
    else if (type == QLatin1String("Group"))
        record.reset(new GroupData);
    else if (type == QLatin1String("Device"))
        record.reset(new DeviceData);
    else if (type == QLatin1String("BatchDesc"))
        record.reset(new BatchDescriptorData);
    else
        record.reset(new AccessSessionData);
    record->setValueAt(0, tag);
    return record;
}

// Keeps event order; an empty prefix keeps every tag.
QStringList tags(const QList<Event> &events, const QString &prefix = QString())
{
    QStringList out;
    for (const Event &event : events) {
        if (event.tag.startsWith(prefix))
            out.append(event.tag);
    }
    return out;
}

QStringList numbered(const QString &prefix, int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out.append(prefix + QString::number(i));
    return out;
}

// Sends `count` written user events tagged prefix0, prefix1, ... from a new
// helper connected to every handler of the map.
void sendFromNewHelper(const QString &prefix, int count)
{
    // The helper is created, connected and disconnected inside the calling thread, so it belongs
    // to the worker when run by QThread::create.
    StorageAccessHelper helper;
    connectHelperEventHandlers(&helper);
    for (int i = 0; i < count; ++i)
        helper.sender()->dataWrittenEvent(makeRecord("User", prefix + QString::number(i)),
                                          HelperEventCode::Created, true, 0);
    disconnectHelperEventHandlers(&helper);
}
}

class TestHelperEvents : public QObject
{
    Q_OBJECT

    EventLog *m_log = nullptr;
    // Created with handler id 0; owns the delegates added to it.
    std::unique_ptr<HelperEventHandler> m_handler;
    // Non-owning pointer to the handler's default delegate, kept so tests can remove or swap it.
    RecordingDelegate *m_delegate = nullptr;

private slots:
    void init()
    {
        m_log = new EventLog;
        // Each test starts with a new log and a handler holding one all-types delegate named
        // "all".
        m_handler = std::make_unique<HelperEventHandler>(0);
        m_delegate = new RecordingDelegate(*m_log, "all");
        m_handler->addDelegate(m_delegate);
    }

    void cleanup()
    {
        // Handler deletion of delegates completes only once deferred deletes are flushed; the log
        // goes last because delegates hold a reference to it.
        m_handler.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete m_log;
    }

    void masks()
    {
        // Type n sets bit n for 0 to 3, e.g. addDataTypeToMask(3, 0x1) = 0x1 | 0x8 = 0x9; 4 stands
        // for all types; out-of-range types leave the mask unchanged.
        QCOMPARE(addDataTypeToMask(0, 0), 0x1);
        QCOMPARE(addDataTypeToMask(3, 0x1), 0x9);
        QCOMPARE(addDataTypeToMask(4, 0), 0x7fffffff);
        QCOMPARE(addDataTypeToMask(5, 0x3), 0x3);
        QCOMPARE(addDataTypeToMask(-1, 0x3), 0x3);
        QVERIFY(maskHasDataType(0x7fffffff, 3));
        QVERIFY(maskHasDataType(0x2, 1));
        QVERIFY(!maskHasDataType(0x2, 0));
        QVERIFY(!maskHasDataType(0x7fffffff, 5));
        QVERIFY(!maskHasDataType(0x7fffffff, -1));
    }

    void dispatch_data()
    {
        QTest::addColumn<bool>("written");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("mask");
        QTest::addColumn<bool>("ignoreCheck");
        QTest::addColumn<bool>("ignoreRead");
        QTest::addColumn<bool>("ignoreWrite");
        QTest::addColumn<bool>("delivered");
        QTest::addColumn<int>("deliveredError");

        // users is 0x1 and all is 0x7fffffff.
        const int users = addDataTypeToMask(0, 0);
        const int all = addDataTypeToMask(4, 0);
        // Session records with code 9 pass even an empty mask, with a write's error cleared to 0
        // but a read's kept; BatchDesc records and session records with another code never pass;
        // code 4, a failed write, passes only when checks are not ignored.
        QTest::newRow("user write, user mask") << true << "User" << 0 << 0 << users << true << true << false << true << 0;
        QTest::newRow("group write, user mask") << true << "Group" << 0 << 0 << users << true << true << false << false << 0;
        QTest::newRow("device write, user mask") << true << "Device" << 2 << 0 << users << true << true << false << false << 0;
        QTest::newRow("session write, user mask, error cleared") << true << "AccessSession" << 9 << -14 << users << true << true << false << true << 0;
        QTest::newRow("session write, empty mask") << true << "AccessSession" << 9 << 0 << 0 << true << true << false << true << 0;
        QTest::newRow("session record with another code") << true << "AccessSession" << 0 << 0 << all << false << false << false << false << 0;
        QTest::newRow("batch descriptor") << true << "BatchDesc" << 0 << 0 << all << false << false << false << false << 0;
        QTest::newRow("replaced user keeps its error") << true << "User" << 1 << 2 << users << true << true << false << true << 2;
        QTest::newRow("failed device write, checks ignored") << true << "Device" << 4 << -10 << all << true << true << false << false << 0;
        QTest::newRow("failed device write, checks wanted") << true << "Device" << 4 << -10 << all << false << true << false << true << -10;
        QTest::newRow("writes ignored") << true << "User" << 0 << 0 << all << false << false << true << false << 0;
        QTest::newRow("session write, writes ignored") << true << "AccessSession" << 9 << 0 << all << false << false << true << false << 0;
        QTest::newRow("read, reads ignored") << false << "Group" << 6 << 0 << all << false << true << false << false << 0;
        QTest::newRow("read of any kind, empty mask") << false << "Group" << 6 << -6 << 0 << true << false << true << true << -6;
        QTest::newRow("session read keeps its error") << false << "AccessSession" << 9 << -12 << 0 << true << false << false << true << -12;
    }

    void dispatch()
    {
        QFETCH(bool, written);
        QFETCH(QString, type);
        QFETCH(int, code);
        QFETCH(int, error);
        QFETCH(int, mask);
        QFETCH(bool, ignoreCheck);
        QFETCH(bool, ignoreRead);
        QFETCH(bool, ignoreWrite);
        QFETCH(bool, delivered);
        QFETCH(int, deliveredError);

        auto *probe = new RecordingDelegate(*m_log, "probe", mask);
        probe->m_ignoreCheck = ignoreCheck;
        probe->m_ignoreRead = ignoreRead;
        probe->m_ignoreWrite = ignoreWrite;
        // removeDelegate does not delete, so the old delegate is deleted here before the probe
        // takes its place.
        QVERIFY(m_handler->removeDelegate(m_delegate));
        delete m_delegate;
        m_handler->addDelegate(probe);

        StorageAccessHelper helper;
        m_handler->connectHelper(&helper);
        const pDataObj record = makeRecord(type, "tag");
        if (written)
            helper.sender()->dataWrittenEvent(record, code, false, error);
        else
            helper.sender()->dataReadEvent(record, code, false, error);

        // Same thread: delivered by a direct call, inside the emission.
        const QList<Event> events = m_log->events();
        QCOMPARE(events.size(), delivered ? 1 : 0);
        if (delivered) {
            QCOMPARE(events.first().code, code);
            QCOMPARE(events.first().error, deliveredError);
            QCOMPARE(events.first().type, type);
            // The flag sent was false and must arrive unchanged.
            QCOMPARE(events.first().publicBased, false);
        }
    }

    void writtenEventCodes_data()
    {
        QTest::addColumn<int>("opt");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("code");

        // Create-user and write map result 0 to code 0, 1 or 2 to code 1 and anything else to 4;
        // delete maps 0 to 2 and anything else to 4; delete-all gives 3 only on success; check and
        // none send nothing, shown as -1.
        QTest::newRow("CU 0") << int(DataSet::e_createUser) << 0 << 0;
        QTest::newRow("W 0") << int(DataSet::e_write) << 0 << 0;
        QTest::newRow("CU 1") << int(DataSet::e_createUser) << 1 << 1;
        QTest::newRow("W 2") << int(DataSet::e_write) << 2 << 1;
        QTest::newRow("CU -10") << int(DataSet::e_createUser) << -10 << 4;
        QTest::newRow("W 3") << int(DataSet::e_write) << 3 << 4;
        QTest::newRow("D 0") << int(DataSet::e_delete) << 0 << 2;
        QTest::newRow("D -11") << int(DataSet::e_delete) << -11 << 4;
        QTest::newRow("D 1") << int(DataSet::e_delete) << 1 << 4;
        QTest::newRow("DALL 0") << int(DataSet::e_deleteAll) << 0 << 3;
        QTest::newRow("DALL -1") << int(DataSet::e_deleteAll) << -1 << -1;
        QTest::newRow("CHK 0") << int(DataSet::e_check) << 0 << -1;
        QTest::newRow("CHK -4") << int(DataSet::e_check) << -4 << -1;
        QTest::newRow("none") << int(DataSet::e_none) << 0 << -1;
    }

    void writtenEventCodes()
    {
        QFETCH(int, opt);
        QFETCH(int, result);
        QFETCH(int, code);

        StorageAccessHelper helper;
        m_handler->connectHelper(&helper);
        helper.notifyDataWritten(DataSetItem{opt, makeRecord("User", "u")}, result);

        const QList<Event> events = m_log->events();
        QCOMPARE(events.size(), code < 0 ? 0 : 1);
        if (code >= 0) {
            QCOMPARE(events.first().code, code);
            // Code 0 reports error 0; other codes carry the result, e.g. "W 2" arrives as code 1
            // with error 2.
            QCOMPARE(events.first().error, code == 0 ? 0 : result);
            // The event's public flag is taken from the helper itself.
            QCOMPARE(events.first().publicBased, helper.isPublicBased());
        }
    }

    void readEventCodes_data()
    {
        QTest::addColumn<int>("opt");
        QTest::addColumn<int>("code");
        // Each read operation maps to its own code from 5 to 8; authentication reads and an
        // unknown opt send nothing.
        QTest::newRow("R") << int(DataGet::R) << 5;
        QTest::newRow("RALL") << int(DataGet::RALL) << 6;
        QTest::newRow("RU") << int(DataGet::RU) << 7;
        QTest::newRow("RUALL") << int(DataGet::RUALL) << 8;
        QTest::newRow("authentication") << int(DataGet::Auth) << -1;
        QTest::newRow("none") << -1 << -1;
    }

    void readEventCodes()
    {
        QFETCH(int, opt);
        QFETCH(int, code);

        StorageAccessHelper helper;
        m_handler->connectHelper(&helper);
        // The read error -11 must reach the delegate as is for every delivered code.
        helper.notifyDataRead(DataGetRequest{opt, QString()}, -11, makeRecord("Group", "g"));

        const QList<Event> events = m_log->events();
        QCOMPARE(events.size(), code < 0 ? 0 : 1);
        if (code >= 0) {
            QCOMPARE(events.first().code, code);
            QCOMPARE(events.first().error, -11);
        }
    }

    void sessionNotifications()
    {
        StorageAccessHelper helper;
        m_handler->connectHelper(&helper);
        // Both session notifications arrive with code 9 and keep their own public flag and error.
        helper.notifySessionWritten(makeRecord("AccessSession", "w"), false, 0);
        helper.notifySessionRead(makeRecord("AccessSession", "r"), true, -8);

        const QList<Event> events = m_log->events();
        QCOMPARE(events.size(), 2);
        QCOMPARE(events.at(0).code, 9);
        QCOMPARE(events.at(0).publicBased, false);
        QCOMPARE(events.at(1).code, 9);
        QCOMPARE(events.at(1).publicBased, true);
        QCOMPARE(events.at(1).error, -8);
    }

    void delegatesInOrderOfAdding()
    {
        // Added after "all", so it must be called second.
        m_handler->addDelegate(new RecordingDelegate(*m_log, "second"));
        StorageAccessHelper helper;
        m_handler->connectHelper(&helper);
        helper.notifyDataWritten(DataSetItem{DataSet::e_write, makeRecord("User")}, 0);

        const QList<Event> events = m_log->events();
        QCOMPARE(events.size(), 2);
        QCOMPARE(events.at(0).delegate, QStringLiteral("all"));
        QCOMPARE(events.at(1).delegate, QStringLiteral("second"));
    }

    void connectTwiceDeliversTwice()
    {
        StorageAccessHelper helper;
        m_handler->connectHelper(&helper);
        // Each connection delivers separately, so two connects give two calls per event; a single
        // disconnect then cuts off both.
        m_handler->connectHelper(&helper);
        helper.notifyDataWritten(DataSetItem{DataSet::e_write, makeRecord("User")}, 0);
        QCOMPARE(m_log->events().size(), 2);

        m_handler->disconnectHelper(&helper);
        helper.notifyDataWritten(DataSetItem{DataSet::e_write, makeRecord("User")}, 0);
        QCOMPARE(m_log->events().size(), 2);
    }

    void removedDelegateIsNotCalledNorDeleted()
    {
        bool deleted = false;
        m_delegate->onDestroyed = [&deleted] { deleted = true; };
        // The second removal returns false, since the delegate is no longer held.
        QVERIFY(m_handler->removeDelegate(m_delegate));
        QVERIFY(!m_handler->removeDelegate(m_delegate));

        StorageAccessHelper helper;
        m_handler->connectHelper(&helper);
        helper.notifyDataWritten(DataSetItem{DataSet::e_write, makeRecord("User")}, 0);
        QCOMPARE(m_log->events().size(), 0);
        QVERIFY(!deleted);
        // Still owned by the test after removal, so it is deleted here.
        delete m_delegate;
        QVERIFY(deleted);
    }

    void handlerDeletesItsDelegates()
    {
        bool deleted = false;
        m_delegate->onDestroyed = [&deleted] { deleted = true; };
        // Destroying the handler must delete its remaining delegates by the time deferred deletes
        // are flushed.
        m_handler.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(deleted);
    }

    void handlerMapConnectsEveryHandler()
    {
        // HelperEventHandlerPtr is shared, so the map and the test hold the same handler.
        auto other = HelperEventHandlerPtr::create(1);
        other->addDelegate(new RecordingDelegate(*m_log, "other"));
        auto mainHandler = HelperEventHandlerPtr::create(0);
        mainHandler->addDelegate(new RecordingDelegate(*m_log, "main"));
        HelperEventHandlerMap::insert(1, other);
        // Inserted out of key order; handlers() still lists keys 0 then 1, and delivery follows
        // that order, so "main" logs before "other".
        HelperEventHandlerMap::insert(0, mainHandler);
        QCOMPARE(HelperEventHandlerMap::value(0), mainHandler);
        QCOMPARE(HelperEventHandlerMap::handlers().keys(), QList<int>({0, 1}));

        {
            StorageAccessHelper helper;
            connectHelperEventHandlers(&helper);
            helper.notifyDataWritten(DataSetItem{DataSet::e_write, makeRecord("User")}, 0);
            disconnectHelperEventHandlers(&helper);
            // After disconnecting, this event must reach no handler, keeping the total at 2.
            helper.notifyDataWritten(DataSetItem{DataSet::e_write, makeRecord("User")}, 0);
        }
        const QList<Event> events = m_log->events();
        QCOMPARE(events.size(), 2);
        QCOMPARE(events.at(0).delegate, QStringLiteral("main"));
        QCOMPARE(events.at(1).delegate, QStringLiteral("other"));

        QVERIFY(HelperEventHandlerMap::remove(0));
        // Removing an absent id returns false.
        QVERIFY(!HelperEventHandlerMap::remove(0));
        QVERIFY(HelperEventHandlerMap::remove(1));
        QVERIFY(HelperEventHandlerMap::value(0).isNull());
    }

    // Helpers on two worker threads, the handler on the main thread: every
    // delegate call runs on the main thread, and each sender's events keep
    // their order.
    void deliveryFromWorkerThreads()
    {
        const int count = 200;
        // The handler is created on the main thread, so events from the worker threads' helpers
        // are queued back to it.
        auto handler = HelperEventHandlerPtr::create(5);
        handler->addDelegate(new RecordingDelegate(*m_log, "main"));
        HelperEventHandlerMap::insert(5, handler);

        std::unique_ptr<QThread> first(QThread::create(sendFromNewHelper, QStringLiteral("a"), count));
        std::unique_ptr<QThread> second(QThread::create(sendFromNewHelper, QStringLiteral("b"), count));
        first->start();
        second->start();
        QVERIFY(first->wait(10000));
        QVERIFY(second->wait(10000));
        // Both helpers are gone; their queued events are still delivered.
        QVERIFY(m_log->waitInThisThread(2 * count));
        HelperEventHandlerMap::remove(5);

        const QList<Event> events = m_log->events();
        QCOMPARE(events.size(), 2 * count);
        for (const Event &event : events)
            QCOMPARE(event.thread, QThread::currentThread());
        // Only the order within each sender is checked; how "a" and "b" events interleave is left
        // open.
        QCOMPARE(tags(events, "a"), numbered("a", count));
        QCOMPARE(tags(events, "b"), numbered("b", count));
    }

    // The handler's receiver moved to a worker thread, the helper on the main
    // thread: delegates run on the worker, in emission order.
    void deliveryToWorkerThread()
    {
        const int count = 100;
        QThread worker;
        worker.start();
        // The handler and its receiver move to the worker, so delegate calls are queued onto that
        // thread while the main thread only emits.
        auto handler = std::make_unique<HelperEventHandler>(6);
        handler->addDelegate(new RecordingDelegate(*m_log, "worker"));
        handler->moveToThread(&worker);

        StorageAccessHelper helper;
        handler->connectHelper(&helper);
        for (int i = 0; i < count; ++i)
            helper.sender()->dataReadEvent(makeRecord("Group", "g" + QString::number(i)), 6, true, 0);
        // The main thread needs no event loop here; it blocks on the semaphore until all events
        // arrived.
        QVERIFY(m_log->arrived.tryAcquire(count, 10000));

        // The handler is destroyed before the worker stops; the log is read only after the worker
        // has finished.
        handler.reset();
        worker.quit();
        QVERIFY(worker.wait(10000));

        const QList<Event> events = m_log->events();
        QCOMPARE(events.size(), count);
        for (const Event &event : events)
            QCOMPARE(event.thread, &worker);
        QCOMPARE(tags(events), numbered("g", count));
    }
};

QTEST_GUILESS_MAIN(TestHelperEvents)
#include "tst_helperevents.moc"
