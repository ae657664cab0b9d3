/*
 * Tests restartProgram while a LaunchRecorder captures the launch. The program is started once,
 * with this test's own executable and arguments, and a restart queued on the event loop makes
 * exec() return 0.
 */
#include "app/ProcessLauncher.h"
#include "tests/support/LaunchRecorder.h"

#include <QCoreApplication>
#include <QtTest>

class TestProcessLauncher : public QObject
{
    Q_OBJECT

private slots:
    void restartStartsTheProgramWithItsArgumentsOnce();
    void restartQuitsTheEventLoop();
};

void TestProcessLauncher::restartStartsTheProgramWithItsArgumentsOnce()
{
    LaunchRecorder recorder;
    QVERIFY(restartProgram());
    QCOMPARE(recorder.starts().size(), 1);
    const QStringList arguments = QCoreApplication::arguments();
    QCOMPARE(recorder.starts().first().program, arguments.first());
    QCOMPARE(recorder.starts().first().arguments, arguments.mid(1));
}

void TestProcessLauncher::restartQuitsTheEventLoop()
{
    LaunchRecorder recorder;
    // Queued so that restartProgram runs inside exec(). exec() returning 0 shows that the restart
    // quit the running loop.
    QMetaObject::invokeMethod(qApp, [] { restartProgram(); }, Qt::QueuedConnection);
    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(recorder.starts().size(), 1);
}

QTEST_GUILESS_MAIN(TestProcessLauncher)
#include "tst_processlauncher.moc"
