#include "app/watch/ProcFsProcessProbe.h"
#include "app/watch/ProcessChecker.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {
constexpr int kWait = 10000;

// A probe whose answer the test sets, and which can be made to hang until
// the test lets it go.
class ScriptedProbe : public ProcessProbe
{
public:
    std::atomic<int> answer{NotRunning};
    std::atomic<bool> hang{false};
    std::atomic<int> calls{0};
    QSemaphore released;

    Answer probe(const QString &, int) override
    {
        ++calls;
        if (hang)
            released.acquire();
        return Answer(answer.load());
    }
};
}

// The controller watch: the /proc probe against real processes, and the
// watch's rules with a probe the test controls.
class TestProcessChecker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void stubControllerIsSeenStartingAndEnding();
    void onlyTheExactNameMatches_data();
    void onlyTheExactNameMatches();
    void zeroIntervalStartsNothing();
    void hungProbeChangesNothing();
    void equalAnswersEmitNothing();

private:
    QTemporaryDir m_dir;
    // Unique per run, so that a controller that other tests start on this
    // machine at the same time is never taken for the stub.
    QString m_stubName;
    QString m_stubPath;
};

void TestProcessChecker::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_stubName = QStringLiteral("PyloDBServiceController-%1").arg(QCoreApplication::applicationPid());
    m_stubPath = m_dir.filePath(m_stubName);
    // A real program under the controller's kind of name: a copy of sleep.
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), m_stubPath));
    QVERIFY(QFile::setPermissions(m_stubPath, QFile::ReadOwner | QFile::ExeOwner));
}

void TestProcessChecker::stubControllerIsSeenStartingAndEnding()
{
    ProcessChecker checker(std::make_shared<ProcFsProcessProbe>());
    QSignalSpy changes(&checker, &ProcessChecker::stateChanged);
    QCOMPARE(checker.start(m_stubName, 1), 0);
    QVERIFY(checker.isActive());
    QCOMPARE(checker.checkNow(), 0);
    QVERIFY(!checker.isRunning());
    QCOMPARE(changes.count(), 0);

    QProcess stub;
    stub.start(m_stubPath, {QStringLiteral("60")});
    QVERIFY(stub.waitForStarted());
    QVERIFY(changes.wait(kWait));
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.first().first().toBool(), true);
    QVERIFY(checker.isRunning());

    stub.kill();
    QVERIFY(stub.waitForFinished());
    QVERIFY(changes.wait(kWait));
    QCOMPARE(changes.count(), 2);
    QCOMPARE(changes.last().first().toBool(), false);
    QVERIFY(!checker.isRunning());
}

void TestProcessChecker::onlyTheExactNameMatches_data()
{
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("running");
    const QString name = QStringLiteral("PyloDBServiceController-%1").arg(QCoreApplication::applicationPid());
    QTest::newRow("exact") << name << true;
    QTest::newRow("other case") << name.toLower() << false;
    QTest::newRow("prefix") << name.left(name.size() - 1) << false;
    QTest::newRow("with a folder") << m_dir.path() + QLatin1Char('/') + name << false;
}

void TestProcessChecker::onlyTheExactNameMatches()
{
    QFETCH(QString, asked);
    QProcess stub;
    stub.start(m_stubPath, {QStringLiteral("60")});
    QVERIFY(stub.waitForStarted());
    ProcessChecker checker(std::make_shared<ProcFsProcessProbe>());
    QCOMPARE(checker.start(asked, 60), 0);
    QCOMPARE(checker.checkNow(), 0);
    QTEST(checker.isRunning(), "running");
    stub.kill();
    stub.waitForFinished();
}

void TestProcessChecker::zeroIntervalStartsNothing()
{
    auto probe = std::make_shared<ScriptedProbe>();
    ProcessChecker checker(probe);
    QCOMPARE(checker.start(m_stubName, 0), -1);
    QVERIFY(!checker.isActive());
    // Nothing was asked: the one check below is the probe's first call.
    QCOMPARE(checker.checkNow(), 0);
    QCOMPARE(probe->calls.load(), 1);
}

void TestProcessChecker::hungProbeChangesNothing()
{
    auto probe = std::make_shared<ScriptedProbe>();
    ProcessChecker checker(probe, 100);
    QSignalSpy changes(&checker, &ProcessChecker::stateChanged);
    probe->answer = ProcessProbe::Running;
    QCOMPARE(checker.checkNow(), 0);
    QVERIFY(checker.isRunning());
    QCOMPARE(changes.count(), 1);

    // The probe hangs: the wait gives up without an answer and the state
    // stays. A second wait joins the check under way instead of asking anew.
    probe->hang = true;
    probe->answer = ProcessProbe::NotRunning;
    QCOMPARE(checker.checkNow(), -1);
    QCOMPARE(checker.checkNow(), -1);
    QCOMPARE(probe->calls.load(), 2);
    QVERIFY(checker.isRunning());
    QCOMPARE(changes.count(), 1);

    // A probe that cannot tell is no answer either.
    probe->answer = ProcessProbe::NoAnswer;
    probe->hang = false;
    probe->released.release();
    QCOMPARE(checker.checkNow(), -1);
    QVERIFY(checker.isRunning());
    QCOMPARE(changes.count(), 1);

    probe->answer = ProcessProbe::NotRunning;
    QCOMPARE(checker.checkNow(), 0);
    QVERIFY(!checker.isRunning());
    QCOMPARE(changes.count(), 2);
    QCOMPARE(changes.last().first().toBool(), false);
}

void TestProcessChecker::equalAnswersEmitNothing()
{
    auto probe = std::make_shared<ScriptedProbe>();
    ProcessChecker checker(probe);
    QSignalSpy changes(&checker, &ProcessChecker::stateChanged);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(checker.checkNow(), 0);
    QCOMPARE(changes.count(), 0);
    probe->answer = ProcessProbe::Running;
    for (int i = 0; i < 3; ++i)
        QCOMPARE(checker.checkNow(), 0);
    QCOMPARE(changes.count(), 1);
}

QTEST_MAIN(TestProcessChecker)
#include "tst_processchecker.moc"
