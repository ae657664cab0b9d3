/*
 * Checks how the main window's service-event delegate reacts to the codes passed to onEvent. Codes
 * 0 and 2 must open no message box and start no process. Codes 1 and 3 must each lead, after the
 * call returns, to a single critical box over the window and one relaunch of this program.
 * ScriptedDialogs and LaunchRecorder capture boxes and process starts while they live, so each
 * test builds them before the delegate acts.
 */
#include "app/pages/_ServiceEventDelegate.h"

#include "tests/support/LaunchRecorder.h"
#include "tests/support/ScriptedDialogs.h"

#include <QtTest>

using Delegate = _mainwindow::MainDataEventDelegate::_ServiceEventDelegate;

// What the main window does when the service link reports trouble.
class TestServiceEventDelegate : public QObject
{
    Q_OBJECT

private slots:
    void upAndChangedDataChangeNothing();
    void lostServiceTellsOnceAndRestarts_data();
    void lostServiceTellsOnceAndRestarts();
};

void TestServiceEventDelegate::upAndChangedDataChangeNothing()
{
    ScriptedDialogs dialogs;
    LaunchRecorder launches;
    QWidget window;
    Delegate delegate(&window);
    // The data object is null throughout, so the code number alone drives the reaction.
    delegate.onEvent(nullptr, 0);
    delegate.onEvent(nullptr, 2);
    // Two passes of the event loop give any work the calls deferred a chance to run before the
    // empty checks.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(dialogs.boxes().isEmpty());
    QVERIFY(launches.starts().isEmpty());
}

void TestServiceEventDelegate::lostServiceTellsOnceAndRestarts_data()
{
    QTest::addColumn<int>("event");
    QTest::addColumn<QString>("text");
    // A service that stopped is not the user's access going wrong.
    QTest::newRow("service down") << 1
                                  << QStringLiteral("The DB Service has stopped. The program will restart and "
                                                    "wait for you to log in once the service is back.");
    QTest::newRow("authentication changed")
        << 3 << QStringLiteral("Invalid access, You must restart the program and login again");
}

void TestServiceEventDelegate::lostServiceTellsOnceAndRestarts()
{
    QFETCH(int, event);
    QFETCH(QString, text);
    ScriptedDialogs dialogs;
    LaunchRecorder launches;
    QWidget window;
    Delegate delegate(&window);
    delegate.onEvent(nullptr, event);
    // A second loss report after the first must add no second box or launch. In the service-down
    // row this is the same code twice.
    delegate.onEvent(nullptr, 1);
    // The box never opens inside the link's own call.
    QVERIFY(dialogs.boxes().isEmpty());
    // Waits up to 5 seconds for the relaunch. The event pass after it lets a box posted alongside
    // be recorded before the counts are checked.
    QVERIFY(QTest::qWaitFor([&] { return !launches.starts().isEmpty(); }, 5000));
    QCoreApplication::processEvents();

    QCOMPARE(dialogs.boxes().size(), 1);
    const ScriptedDialogs::Box box = dialogs.boxes().first();
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.parent.data(), &window);
    QCOMPARE(box.title, QStringLiteral("Pylo Kestrum DB Server"));
    QCOMPARE(box.text, text);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.defaultButton, QMessageBox::NoButton);

    QCOMPARE(launches.starts().size(), 1);
    QCOMPARE(launches.starts().first().program, QCoreApplication::applicationFilePath());
    // mid(1) drops the program path from the argument list, so the relaunch repeats only the
    // arguments after it.
    QCOMPARE(launches.starts().first().arguments, QCoreApplication::arguments().mid(1));
}

QTEST_MAIN(TestServiceEventDelegate)
#include "tst_serviceeventdelegate.moc"
