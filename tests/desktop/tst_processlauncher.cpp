/*
 * Tests restarting the program and the new instance's wait for the one it replaces. Two tests read
 * back, from a LaunchRecorder, the start that restartProgram makes. One test runs a probe program
 * that restarts itself through three real instances and logs each start and end to a file. Two
 * tests call ProgramStart::waitForPreviousInstance directly, with the previous-instance
 * environment variable cleared, malformed or naming a live process.
 */
#include "desktop/ProcessLauncher.h"
#include "desktop/ProgramStart.h"
#include "tests/support/LaunchRecorder.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestProcessLauncher : public QObject
{
    Q_OBJECT

private slots:
    void restartStartsTheProgramWithItsArgumentsOnce();
    void restartQuitsTheEventLoop();
    void restartedInstancesWaitAndKeepTheirArguments();
    void waitWithoutPreviousInstanceReturnsAtOnce();
    void waitForARunningInstanceIsBounded();
};

void TestProcessLauncher::restartStartsTheProgramWithItsArgumentsOnce()
{
    LaunchRecorder recorder;
    QVERIFY(restartProgram());
    QCOMPARE(recorder.starts().size(), 1);
    // The new start runs this executable with this process's arguments minus the program name,
    // which mid(1) drops from arguments().
    QCOMPARE(recorder.starts().first().program, QCoreApplication::applicationFilePath());
    QCOMPARE(recorder.starts().first().arguments, QCoreApplication::arguments().mid(1));
    // The process id is handed to the start only.
    QVERIFY(!qEnvironmentVariableIsSet(ProgramStart::kPreviousInstanceVariable));
}

void TestProcessLauncher::restartQuitsTheEventLoop()
{
    LaunchRecorder recorder;
    // Queued so that restartProgram runs inside exec(). exec returning 0 shows that it ended the
    // event loop with code 0; otherwise the test would not get past this line.
    QMetaObject::invokeMethod(qApp, [] { restartProgram(); }, Qt::QueuedConnection);
    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(recorder.starts().size(), 1);
}

// Three real instances in a row: each starts only once the one before has
// ended, and each gets the same arguments.
void TestProcessLauncher::restartedInstancesWaitAndKeepTheirArguments()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString logPath = dir.filePath(QStringLiteral("restarts.log"));
    QProcess first;
    first.start(QStringLiteral(PYLO_RESTART_PROBE), {logPath, QStringLiteral("--flag"), QStringLiteral("two words")});
    QVERIFY(first.waitForStarted());

    QList<QByteArray> lines;
    QVERIFY(QTest::qWaitFor([&] {
        QFile log(logPath);
        lines = log.open(QIODevice::ReadOnly | QIODevice::Text) ? log.readAll().trimmed().split('\n')
                                                                 : QList<QByteArray>();
        // Each of the three instances logs a start line and an end line, six lines in all. The
        // wait is bounded at 20 seconds.
        return lines.size() >= 6;
    }, 20000));
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(lines.size(), 6);

    QByteArray previousPid = "-";
    for (int instance = 0; instance < 3; ++instance) {
        // A start line reads: start, own pid, previous pid, clean, then the arguments joined by |.
        // Because "two words" holds a space, the split gives six fields, and fields 4 and 5 are
        // joined back.
        const QList<QByteArray> start = lines.at(2 * instance).split(' ');
        QCOMPARE(start.size(), 6);
        QCOMPARE(start.at(0), QByteArray("start"));
        // The first instance has no predecessor and logs "-". Each later instance must log the pid
        // of the one before it, whose end line precedes its start line.
        QCOMPARE(start.at(2), previousPid);
        QCOMPARE(start.at(3), QByteArray("clean"));
        QCOMPARE(start.mid(4).join(' '), logPath.toUtf8() + "|--flag|two words");
        QCOMPARE(lines.at(2 * instance + 1), "end " + start.at(1));
        previousPid = start.at(1);
    }
}

void TestProcessLauncher::waitWithoutPreviousInstanceReturnsAtOnce()
{
    qunsetenv(ProgramStart::kPreviousInstanceVariable);
    // No variable, or one that is not a number, means there is nothing to wait for, so the call
    // returns true even with a zero timeout. The malformed value is also removed from the
    // environment.
    QVERIFY(ProgramStart::waitForPreviousInstance(0));
    qputenv(ProgramStart::kPreviousInstanceVariable, "not a number");
    QVERIFY(ProgramStart::waitForPreviousInstance(0));
    QVERIFY(!qEnvironmentVariableIsSet(ProgramStart::kPreviousInstanceVariable));
}

void TestProcessLauncher::waitForARunningInstanceIsBounded()
{
    QProcess sleeper;
    sleeper.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    QVERIFY(sleeper.waitForStarted());
    qputenv(ProgramStart::kPreviousInstanceVariable, QByteArray::number(sleeper.processId()));
    // A 30-second sleep outlives the 100 ms bound, so the wait must give up and return false
    // instead of blocking.
    QVERIFY(!ProgramStart::waitForPreviousInstance(100));
    sleeper.kill();
    QVERIFY(sleeper.waitForFinished());
}

QTEST_GUILESS_MAIN(TestProcessLauncher)
#include "tst_processlauncher.moc"
