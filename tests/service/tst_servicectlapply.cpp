/*
 * Tests the servicectl -apply command against a service set up by the fixture. Each test installs
 * either a copied idle program or the real service program, writes a public ini with a Daemon
 * start type, and runs -apply. Around that one call it sets environment variables that make the
 * idle service fail or make the test's service manager refuse start types. It then checks the exit
 * code, the state and installed start type reported by -q and -qt, the copied system-scope ini,
 * the output message, and whether the process id changed.
 */
#include "common/ConfigHandler.h"
#include "servicecontrol/ServiceControlExitCode.h"
#include "tests/service/InstalledService.h"
#include "tests/service/ServiceCtlFixture.h"
#include "tests/service/ServiceTestSupport.h"

#include <QFile>
#include <QSettings>
#include <QtTest>

#include <memory>

namespace Exit = ServiceControlExitCode;
using ServiceTestSupport::testProgram;

// The controller's Apply through pylo-servicectl: what it copies, how it
// changes the installed start type and restarts a service that ran, and
// what it leaves when its install or restart fails.
class TestServiceCtlApply : public ServiceCtlFixture
{
    Q_OBJECT

private slots:
    void apply_data();
    void apply();
    void applyWhoseInstallFails_data();
    void applyWhoseInstallFails();
    void applyPutsBackAServiceThatServes();
};

// The controller's Apply in one command: the ini copied, the installed
// start type changed to the copied one, a service that ran started again.
void TestServiceCtlApply::apply_data()
{
    // The before text is matched by prefix and suffix in apply(): a "running" prefix starts the
    // service, and a "program gone" suffix deletes its program. The state and installedType
    // columns are what -q and -qt must report after Apply.
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("startType");
    QTest::addColumn<bool>("secrets");
    QTest::addColumn<bool>("restartFails");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("installedType");
    QTest::addColumn<bool>("serving");
    // Nothing is installed here, so Apply has no start type to change; it only copies the ini and
    // still exits done.
    QTest::newRow("not installed") << "not installed" << "Auto" << true << false << Exit::done
                                   << Exit::stateNotInstalled << Exit::notInstalled << false;
    QTest::newRow("stopped, same start type") << "stopped" << "Manual" << true << false << Exit::done
                                              << Exit::stateStopped << Exit::startManual << false;
    QTest::newRow("stopped, start type changed") << "stopped" << "Auto" << true << false << Exit::done
                                                 << Exit::stateStopped << Exit::startAutomatic << false;
    QTest::newRow("running, same start type") << "running" << "Manual" << true << false << Exit::done
                                              << Exit::stateRunning << Exit::startManual << false;
    QTest::newRow("running, start type changed") << "running" << "Auto" << true << false << Exit::done
                                                 << Exit::stateRunning << Exit::startAutomatic << false;
    // The ini is written by hand instead of through publicIni, so it lacks the secrets. Apply then
    // fails, copies nothing, and leaves the running Manual service as it was.
    QTest::newRow("ini without secrets") << "running" << "Auto" << false << false << Exit::failed
                                         << Exit::stateRunning << Exit::startManual << false;
    // The idle service is told to fail on its next start, so the stopped service cannot run again
    // and Apply reports applyIncomplete.
    QTest::newRow("restart fails") << "running" << "Manual" << true << true << Exit::applyIncomplete
                                   << Exit::stateStopped << Exit::startManual << false;
    // The registered program is no longer where it was: nothing is stopped
    // or uninstalled that could not be started or installed again. The real
    // service, which runs on, reads the copied ini's secrets at its next
    // login: its logins keep working.
    QTest::newRow("program gone, running") << "running, program gone" << "Manual" << true << false
                                           << Exit::applyIncomplete << Exit::stateRunning << Exit::startManual
                                           << true;
    // The service is stopped and its program is deleted, so a reinstall with Auto cannot happen
    // and the installed type stays Manual.
    QTest::newRow("program gone, start type changed") << "stopped, program gone" << "Auto" << true << false
                                                      << Exit::applyIncomplete << Exit::stateStopped
                                                      << Exit::startManual << false;
}

void TestServiceCtlApply::apply()
{
    QFETCH(QString, before);
    QFETCH(QString, startType);
    QFETCH(bool, secrets);
    QFETCH(bool, restartFails);
    QFETCH(int, expected);
    QFETCH(int, state);
    QFETCH(int, installedType);
    QFETCH(bool, serving);
    // Every row starts from Manual in the system scope, so an Auto row is a changed start type and
    // a Manual row is an unchanged one.
    setSystemStartType(QStringLiteral("Manual"));
    std::unique_ptr<InstalledService> service;
    QString program;
    // Only the "program gone, running" row uses the real program, so that a later login can show
    // the service still works.
    if (serving) {
        // Installed and started as the controller does it, logging in.
        program = m_env->root() + QStringLiteral("/PyloDBService");
        QVERIFY(QFile::copy(QStringLiteral(PYLO_SERVICE_PROGRAM), program));
        service = std::make_unique<InstalledService>(testProgram("service_servicectl_testprogram"),
                                                     m_stateFolder, m_env->publicDir());
        QVERIFY(service->preparePublicScope());
        QVERIFY2(service->installAndStart(program), service->output().constData());
    } else {
        program = copyOfIdleProgram(QStringLiteral("service"));
        // Rows starting "stopped" are only installed; rows starting "running" are installed and
        // then started with -s.
        if (before != QLatin1String("not installed"))
            QCOMPARE(servicectl({QStringLiteral("-i"), program, localSystem}), Exit::done);
        if (before.startsWith(QLatin1String("running")))
            QCOMPARE(servicectl({serviceName, QStringLiteral("-s")}), Exit::done);
    }
    // Removed, as an uninstalled package removes it: the running instance
    // is still the service, whatever its program's path is now.
    if (before.endsWith(QLatin1String("program gone")))
        QVERIFY(QFile::remove(program));
    // The process id is taken before Apply and compared with the one after it to tell a restarted
    // service from one left alone.
    const pid_t instance = servicePid();
    // The same Daemon section ends both variants of the ini, so only the secrets differ between
    // the rows.
    const QByteArray daemon = "[Daemon]\nDaemonStartType=" + startType.toLatin1() + "\n";
    const QString ini = m_env->publicDir() + QStringLiteral("/pylo_public.ini");
    QVERIFY(ServiceTestSupport::writeFile(
        ini, secrets ? ServiceTestSupport::publicIni(8124, daemon) : "[listener]\nport=8124\n" + daemon));

    // The variable is set just around the -apply call and unset before the queries, so it affects
    // only that run.
    if (restartFails)
        qputenv("PYLO_IDLE_SERVICE_FAILS", "1");
    QByteArray output;
    const int code = servicectl({QStringLiteral("-apply"), m_env->publicDir()}, &output);
    qunsetenv("PYLO_IDLE_SERVICE_FAILS");
    QVERIFY2(code == expected, output.constData());
    QCOMPARE(servicectl({serviceName, QStringLiteral("-q")}), state);
    QCOMPARE(servicectl({serviceName, QStringLiteral("-qt")}), installedType);
    // When Apply copies the ini, the copy holds port 8124. When it fails, the key is missing and
    // toInt() gives 0.
    const QSettings copy(ConfigHandler::systemScopeIniPath(), QSettings::IniFormat);
    QCOMPARE(copy.value(QStringLiteral("listener/port")).toInt(), expected == Exit::failed ? 0 : 8124);
    if (expected == Exit::applyIncomplete)
        QVERIFY2(output.contains("could not take them"), output.constData());
    // A service that ran and took the settings is a new instance; one that
    // did not take them was left alone.
    if (before.startsWith(QLatin1String("running")) && state == Exit::stateRunning)
        QCOMPARE(servicePid() != instance, expected == Exit::done);
    // A result of 200 shows the untouched real service still accepts logins after Apply.
    if (serving)
        QCOMPARE(service->login(), 200L);
}

// The install with the changed start type fails once the service is
// uninstalled: the registration it had comes back, a service that ran runs
// again, and the message says in which state it is left.
void TestServiceCtlApply::applyWhoseInstallFails_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("startType");
    // refused is a comma-separated list of start types handed to servicectl through the
    // environment. Listing both types also refuses the reinstall with the old type.
    QTest::addColumn<QString>("refused");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("installedType");
    QTest::addColumn<QByteArray>("left");
    QTest::newRow("running, put back") << true << "Auto" << "Auto" << Exit::stateRunning << Exit::startManual
                                       << QByteArray("the service is installed as before with start type Manual "
                                                     "and running.");
    QTest::newRow("stopped, put back") << false << "Auto" << "Auto" << Exit::stateStopped << Exit::startManual
                                       << QByteArray("the service is installed as before with start type Manual "
                                                     "and stopped.");
    // This row starts from Auto and applies Manual. Manual is refused, so Auto is put back.
    QTest::newRow("automatic, put back") << true << "Manual" << "Manual" << Exit::stateRunning
                                         << Exit::startAutomatic
                                         << QByteArray("the service is installed as before with start type Auto "
                                                       "and running.");
    // Both types are refused, so even the reinstall with the old Manual type fails and the service
    // ends uninstalled.
    QTest::newRow("cannot be put back") << true << "Auto" << "Auto,Manual" << Exit::stateNotInstalled
                                        << Exit::notInstalled
                                        << QByteArray("installing it as before failed too: The test's service "
                                                      "manager refuses this start type; the service is no longer "
                                                      "installed.");
}

void TestServiceCtlApply::applyWhoseInstallFails()
{
    QFETCH(bool, running);
    QFETCH(QString, startType);
    QFETCH(QString, refused);
    QFETCH(int, state);
    QFETCH(int, installedType);
    QFETCH(QByteArray, left);
    // other is the opposite of the applied type, so every row changes the start type and forces a
    // reinstall; for example, applying Manual sets up Auto.
    const QString other = startType == QLatin1String("Auto") ? QStringLiteral("Manual") : QStringLiteral("Auto");
    setSystemStartType(other);
    const QString program = copyOfIdleProgram(QStringLiteral("service"));
    // The expected installedType always equals other, so this install takes its start type from
    // the system scope set just above.
    QCOMPARE(servicectl({QStringLiteral("-i"), program, localSystem}), Exit::done);
    if (running)
        QCOMPARE(servicectl({serviceName, QStringLiteral("-s")}), Exit::done);
    const pid_t instance = servicePid();
    QVERIFY(ServiceTestSupport::writeFile(m_env->publicDir() + QStringLiteral("/pylo_public.ini"),
                                          ServiceTestSupport::publicIni(
                                              8124, "[Daemon]\nDaemonStartType=" + startType.toLatin1() + "\n")));

    qputenv("PYLO_SERVICECTL_REFUSED_START_TYPES", refused.toLatin1());
    QByteArray output;
    const int code = servicectl({QStringLiteral("-apply"), m_env->publicDir()}, &output);
    qunsetenv("PYLO_SERVICECTL_REFUSED_START_TYPES");
    QVERIFY2(code == Exit::applyIncomplete, output.constData());
    // The message is checked in two parts: the refusal reason from the test's service manager, and
    // an ending that names the state the service is left in.
    QVERIFY2(output.contains("could not take them: The test's service manager refuses this start type; ")
                 && output.trimmed().endsWith(left),
             output.constData());
    QCOMPARE(servicectl({serviceName, QStringLiteral("-q")}), state);
    QCOMPARE(servicectl({serviceName, QStringLiteral("-qt")}), installedType);
    if (state != Exit::stateNotInstalled) {
        // The registration in the state folder must name the same program by its canonical path,
        // showing the old registration was restored.
        const QSettings registration(m_stateFolder + QStringLiteral("/pylo-kestrum-db-service.registration"),
                                     QSettings::IniFormat);
        QCOMPARE(registration.value(QStringLiteral("Program")).toString(), QFileInfo(program).canonicalFilePath());
    }
    // Started again: a new instance.
    if (state == Exit::stateRunning)
        QVERIFY(servicePid() > 0 && servicePid() != instance);
}

// The same with the real service program: put back and started again, it
// serves, and its administrator logs in.
void TestServiceCtlApply::applyPutsBackAServiceThatServes()
{
    // The real program is copied under the test root, as in the serving row of apply().
    const QString program = m_env->root() + QStringLiteral("/PyloDBService");
    QVERIFY(QFile::copy(QStringLiteral(PYLO_SERVICE_PROGRAM), program));
    InstalledService service(testProgram("service_servicectl_testprogram"), m_stateFolder, m_env->publicDir());
    QVERIFY(service.preparePublicScope());
    QVERIFY2(service.installAndStart(program), service.output().constData());
    // Taken before Apply, so the check at the end can prove the service was started again.
    const pid_t instance = service.pid();

    // The temporary QSettings changes only the start type in the prepared public ini and writes it
    // when it is destroyed at the end of the statement, before servicectl reads it.
    QSettings(m_env->publicDir() + QStringLiteral("/pylo_public.ini"), QSettings::IniFormat)
        .setValue(QStringLiteral("Daemon/DaemonStartType"), QStringLiteral("Auto"));
    // Only Auto is refused, so the reinstall with the old Manual type succeeds.
    qputenv("PYLO_SERVICECTL_REFUSED_START_TYPES", "Auto");
    QByteArray output;
    const int code = service.servicectl({QStringLiteral("-apply"), m_env->publicDir()}, &output);
    qunsetenv("PYLO_SERVICECTL_REFUSED_START_TYPES");
    QVERIFY2(code == Exit::applyIncomplete
                 && output.trimmed().endsWith("the service is installed as before with start type Manual and running."),
             output.constData());
    QVERIFY(service.pid() > 0 && service.pid() != instance);
    // The new instance may need time before it accepts logins, so the login is retried for up to
    // 30 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(service.login(), 200L, 30000);
    // The test ends with a -t command on the service, which must exit done.
    QCOMPARE(service.servicectl({serviceName, QStringLiteral("-t")}), Exit::done);
}

// Runs the tests in a QCoreApplication without a GUI.
QTEST_GUILESS_MAIN(TestServiceCtlApply)
#include "tst_servicectlapply.moc"
