#include "app/watch/ProcFsProcessProbe.h"
#include "app/watch/ProcessChecker.h"
#include "tests/support/NamedSleeper.h"

#include <QCoreApplication>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <memory>

#include <unistd.h>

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
    void cleanup();
    void stubControllerIsSeenStartingAndEnding();
    void onlyTheExactNameMatches_data();
    void onlyTheExactNameMatches();
    void onlyTheUsersOwnProcessesCount_data();
    void onlyTheUsersOwnProcessesCount();
    void zeroIntervalStartsNothing();
    void hungProbeChangesNothing();
    void equalAnswersEmitNothing();

private:
    // Unique per run, so that a controller that other tests start on this
    // machine at the same time is never taken for the stub.
    QString m_stubName;
    // A real program under the controller's kind of name.
    std::unique_ptr<NamedSleeper> m_stub;
};

void TestProcessChecker::initTestCase()
{
    m_stubName = QStringLiteral("PyloDBServiceController-%1").arg(QCoreApplication::applicationPid());
    m_stub = std::make_unique<NamedSleeper>(m_stubName);
    QVERIFY(m_stub->isValid());
}

void TestProcessChecker::cleanup() { m_stub->stop(); }

void TestProcessChecker::stubControllerIsSeenStartingAndEnding()
{
    ProcessChecker checker(std::make_shared<ProcFsProcessProbe>());
    QSignalSpy changes(&checker, &ProcessChecker::stateChanged);
    QCOMPARE(checker.start(m_stubName, 1), 0);
    QVERIFY(checker.isActive());
    QCOMPARE(checker.checkNow(), 0);
    QVERIFY(!checker.isRunning());
    QCOMPARE(changes.count(), 0);

    QVERIFY(m_stub->start());
    QVERIFY(changes.wait(kWait));
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.first().first().toBool(), true);
    QVERIFY(checker.isRunning());

    m_stub->stop();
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
    QTest::newRow("with a folder") << m_stub->path() << false;
}

void TestProcessChecker::onlyTheExactNameMatches()
{
    QFETCH(QString, asked);
    QVERIFY(m_stub->start());
    ProcessChecker checker(std::make_shared<ProcFsProcessProbe>());
    QCOMPARE(checker.start(asked, 60), 0);
    QCOMPARE(checker.checkNow(), 0);
    QTEST(checker.isRunning(), "running");
}

// Another account's program of the same name is not this user's
// controller: the probe of each account sees only its own.
void TestProcessChecker::onlyTheUsersOwnProcessesCount_data()
{
    QTest::addColumn<bool>("stranger");
    QTest::newRow("this user's") << false;
    QTest::newRow("another account's") << true;
}

void TestProcessChecker::onlyTheUsersOwnProcessesCount()
{
    QFETCH(bool, stranger);
    QVERIFY(::getuid() != NamedSleeper::kNobody);
    if (stranger && ::geteuid() != 0)
        QSKIP("Only root can run the stand-in as another account.");
    QVERIFY(stranger ? m_stub->startAs(NamedSleeper::kNobody) : m_stub->start());
    const auto seenBy = [this](uid_t user) {
        return ProcFsProcessProbe(QStringLiteral("/proc"), user).probe(m_stubName, kWait);
    };
    QCOMPARE(seenBy(::getuid()), stranger ? ProcessProbe::NotRunning : ProcessProbe::Running);
    QCOMPARE(seenBy(NamedSleeper::kNobody),
             stranger ? ProcessProbe::Running : ProcessProbe::NotRunning);
    // The watch the program makes looks as its own user.
    ProcessChecker checker(std::make_shared<ProcFsProcessProbe>());
    QCOMPARE(checker.start(m_stubName, 60), 0);
    QCOMPARE(checker.checkNow(), 0);
    QCOMPARE(checker.isRunning(), !stranger);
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
