/*
 * Checks that ServiceSignalHandler turns a raised SIGTERM or SIGINT into a signalReceived emission
 * carrying the signal number. The emission comes later, from the event loop, not from inside the
 * signal handler. Two raised signals arrive in the order they were raised. Only the first of two
 * live handlers is active, and once both are destroyed the default dispositions are back.
 */
#include "service/ServiceSignalHandler.h"

#include <QSignalSpy>
#include <QtTest>

#include <csignal>

class TestSignalHandler : public QObject
{
    Q_OBJECT

private slots:
    void signalReachesEventLoop_data();
    void signalReachesEventLoop();
    void severalSignalsAllArrive();
    void defaultsRestored();
};

void TestSignalHandler::signalReachesEventLoop_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestSignalHandler::signalReachesEventLoop()
{
    QFETCH(int, signalNumber);
    ServiceSignalHandler handler;
    QVERIFY(handler.isActive());
    QSignalSpy spy(&handler, &ServiceSignalHandler::signalReceived);
    QCOMPARE(::raise(signalNumber), 0);
    // Nothing is delivered from inside the signal handler itself.
    QCOMPARE(spy.count(), 0);
    // wait() runs the event loop until the signal is emitted, or until its default five-second
    // timeout passes.
    QVERIFY(spy.wait());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), signalNumber);
}

void TestSignalHandler::severalSignalsAllArrive()
{
    ServiceSignalHandler handler;
    QSignalSpy spy(&handler, &ServiceSignalHandler::signalReceived);
    ::raise(SIGINT);
    ::raise(SIGTERM);
    // QTRY_COMPARE keeps processing events while it polls, so both deliveries can arrive; the next
    // checks require them in raising order.
    QTRY_COMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toInt(), int(SIGINT));
    QCOMPARE(spy.at(1).at(0).toInt(), int(SIGTERM));
}

void TestSignalHandler::defaultsRestored()
{
    {
        ServiceSignalHandler handler;
        ServiceSignalHandler second;
        QVERIFY(handler.isActive());
        // A second handler made while the first is alive does not become active.
        QVERIFY(!second.isActive());
    }
    // With both handlers gone, each signal is back to SIG_DFL, and a new handler can become active
    // again.
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        struct sigaction current = {};
        QCOMPARE(::sigaction(signalNumber, nullptr, &current), 0);
        QVERIFY(current.sa_handler == SIG_DFL);
    }
    ServiceSignalHandler again;
    QVERIFY(again.isActive());
}

QTEST_GUILESS_MAIN(TestSignalHandler)
#include "tst_signalhandler.moc"
