/*
 * Checks how the built manager program handles a second start. initTestCase writes a public ini
 * that turns daemon execution off, starts a first instance on a temporary instance folder, and
 * waits for that instance's lock file. Each test then starts a second instance on the same folder
 * and reads its exit code. If the first instance is running, the second ends with 0. If the first
 * is frozen with SIGSTOP, the second ends with 1. In both cases the first instance must still be
 * running afterwards, so both tests rely on the m_first that initTestCase started.
 */
#include "tests/app/ManagerProgramRun.h"

#include "tests/support/TempEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QtTest>

#include <unistd.h>

// The built PyloDBServer as a second start sees it: a running first
// instance (showing its login dialog) is woken and the second start ends.
class TestManagerProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void secondStartWhileTheFirstShowsItsDialog();
    void secondStartWhileTheFirstIsStopped();

private:
    int secondStart();

    TempEnvironment m_env;
    QTemporaryDir m_instanceFolder;
    ManagerProgramRun m_first;
};

void TestManagerProgram::initTestCase()
{
    QVERIFY(m_env.isValid());
    QVERIFY(m_instanceFolder.isValid());
    QVERIFY(QFileInfo(ManagerProgramRun::programPath()).isExecutable());
    QVERIFY(QDir().mkpath(m_env.publicDir()));
    {
        // The QSettings object lives in its own scope so that it writes the file when it is
        // destroyed, before the first instance starts and reads it.
        QSettings ini(m_env.publicDir() + QStringLiteral("/pylo_public.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("Daemon/DaemonExecutionEnable"), QStringLiteral("False"));
    }
    QVERIFY(m_first.start(QProcessEnvironment::systemEnvironment(), m_instanceFolder.path()));
    // The first instance holds the lock before it builds its dialog.
    const QString lock = m_instanceFolder.filePath(
        QStringLiteral("pylo-%1/pylo-PyloDBServer-%1.lock").arg(::geteuid()));
    // Waits up to 15 s for the lock file, or for the first instance to exit early. The QVERIFY2
    // below turns an early exit into a failure that prints the instance's output. For example,
    // with effective uid 1000 the lock is pylo-1000/pylo-PyloDBServer-1000.lock inside the
    // instance folder.
    QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(lock) || !m_first.isRunning(); }, 15000));
    QVERIFY2(m_first.isRunning(), m_first.output().constData());
}

int TestManagerProgram::secondStart()
{
    ManagerProgramRun second;
    // Returns -2 when the second instance cannot be started at all, rather than waiting for an
    // exit code.
    if (!second.start(QProcessEnvironment::systemEnvironment(), m_instanceFolder.path()))
        return -2;
    return second.waitForExit(15000);
}

void TestManagerProgram::secondStartWhileTheFirstShowsItsDialog()
{
    QCOMPARE(secondStart(), 0);
    QVERIFY(m_first.isRunning());
}

void TestManagerProgram::secondStartWhileTheFirstIsStopped()
{
    // SIGCONT is sent before the comparison. A failing QCOMPARE leaves the test function, and
    // sending it first still resumes the first instance.
    m_first.signal(SIGSTOP);
    const int code = secondStart();
    m_first.signal(SIGCONT);
    QCOMPARE(code, 1);
    QVERIFY(m_first.isRunning());
}

QTEST_MAIN(TestManagerProgram)
#include "tst_managerprogram.moc"
