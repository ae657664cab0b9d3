/*
 * Checks that ServiceControlFailure::classify maps an exit code and error text from
 * pylo-servicectl to AlreadyDone, ProgramRefused, PortTaken, RunLockHeld or Other. The texts for a
 * refused program, a refused install, a taken port and a held run lock are built with
 * ServiceControlFailure's own text functions, so the rows follow any change in that wording. The
 * same port-taken text gives PortTaken with failed or applyIncomplete, but Other with -1, 126 or
 * done.
 */
#include "servicecontrol/ServiceControlExitCode.h"
#include "servicecontrol/ServiceControlFailure.h"

#include <QtTest>

namespace Exit = ServiceControlExitCode;

// The cause the controller advises on, from pylo-servicectl's exit code and
// error text.
class TestServiceControlFailure : public QObject
{
    Q_OBJECT

private slots:
    void classify_data();
    void classify();
};

void TestServiceControlFailure::classify_data()
{
    // classify must find the refusal when it is wrapped around a reason and placed inside a longer
    // message.
    const QString refused = ServiceControlFailure::programRefusedText(
        QStringLiteral("The service program /opt/pylo/PyloDBService does not exist"));
    // The port text comes after other text, so it must be found even when it is not at the start.
    const QString port = QStringLiteral("The service ended while starting; see /var/lib/x.log; ")
                         + ServiceControlFailure::portTakenText(8080);
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("cause");
    // Both "already running" and "not running" are AlreadyDone.
    QTest::newRow("already running")
        << Exit::failed << "The service \"Pylo Kestrum DB Service\" is already running"
        << int(ServiceControlFailure::AlreadyDone);
    QTest::newRow("not running") << Exit::failed
                                 << "The service \"Pylo Kestrum DB Service\" is not running"
                                 << int(ServiceControlFailure::AlreadyDone);
    QTest::newRow("program refused")
        << Exit::failed << refused << int(ServiceControlFailure::ProgramRefused);
    // A refusal reported by -apply under applyIncomplete, after a prefix, is still ProgramRefused.
    QTest::newRow("program refused, in -apply")
        << Exit::applyIncomplete
        << QStringLiteral("The settings were copied, but the service could not take them: ")
               + refused
        << int(ServiceControlFailure::ProgramRefused);
    // An install refusal under setupIncomplete counts as ProgramRefused too.
    QTest::newRow("install refused, in -setup")
        << Exit::setupIncomplete
        << QStringLiteral("The service could not be installed: ")
               + ServiceControlFailure::installRefusedText(
                   QStringLiteral("The service program /home/ann/build/bin/PyloDBService must belong to root"))
        << int(ServiceControlFailure::ProgramRefused);
    QTest::newRow("port taken") << Exit::failed << port << int(ServiceControlFailure::PortTaken);
    QTest::newRow("port taken, in -apply")
        << Exit::applyIncomplete << port << int(ServiceControlFailure::PortTaken);
    // Start failures without the port-taken text, whether the service ended, idled or was slow,
    // are Other.
    QTest::newRow("ended while starting")
        << Exit::failed << "The service ended while starting; see /var/lib/x.log"
        << int(ServiceControlFailure::Other);
    QTest::newRow("did no work while starting")
        << Exit::failed
        << "The service did no work for 15000 ms (no CPU time, nothing read) before it reported "
           "running; the service was ended; see /var/lib/x.log"
        << int(ServiceControlFailure::Other);
    QTest::newRow("did not start in time")
        << Exit::failed << "The service did not report running within 600000 ms, though it kept working"
        << int(ServiceControlFailure::Other);
    // Words of the tool's in the output of something else do not count.
    QTest::newRow("timed out") << -1 << port << int(ServiceControlFailure::Other);
    // An exit code of 126 with refusal text gives Other.
    QTest::newRow("elevation refused") << 126 << refused << int(ServiceControlFailure::Other);
    // Success never gives a cause, whatever the text says.
    QTest::newRow("done") << Exit::done << port << int(ServiceControlFailure::Other);
    // The text is built from a wait of 60 and a lock path.
    QTest::newRow("run lock held")
        << Exit::failed << ServiceControlFailure::runLockHeldText(60, QStringLiteral("/var/lib/x/x.lock"))
        << int(ServiceControlFailure::RunLockHeld);
    // A refusal from systemctl is not a program refusal; it stays Other.
    QTest::newRow("systemctl refused a start")
        << Exit::failed << "/bin/systemctl start x.service failed: start refused"
        << int(ServiceControlFailure::Other);
}

void TestServiceControlFailure::classify()
{
    QFETCH(int, exitCode);
    QFETCH(QString, text);
    QFETCH(int, cause);
    // The enum result is compared as an int to match the data column.
    QCOMPARE(int(ServiceControlFailure::classify(exitCode, text)), cause);
}

// No widgets are needed, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestServiceControlFailure)
#include "tst_servicecontrolfailure.moc"
