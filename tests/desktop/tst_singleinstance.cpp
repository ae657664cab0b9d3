#include "desktop/SingleInstance.h"

#include <QProcess>
#include <QSignalSpy>
#include <QUuid>
#include <QtTest>

#include <csignal>
#include <memory>

// Two real processes of a small program on the single-instance layer.
class TestSingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void secondStartWakesTheFirstAndEndsWithZero();
    void secondStartEndsWithOneWhileTheFirstIsStopped();
    void socketLeftByADeadInstanceIsCleanedUp();
    void inProcessSecondInstanceDeliversTheMessage();

private:
    std::unique_ptr<QProcess> _startProbe();
    bool _waitForLine(QProcess &process, const QByteArray &line);
    int _secondStartExitCode();

    QString m_name;
    std::unique_ptr<QProcess> m_first;
};

void TestSingleInstance::init()
{
    // A fresh program name per test, so tests never see each other's lock.
    m_name = QStringLiteral("probe-") + QUuid::createUuid().toString(QUuid::Id128);
}

void TestSingleInstance::cleanup()
{
    if (m_first && m_first->state() != QProcess::NotRunning) {
        ::kill(pid_t(m_first->processId()), SIGCONT);
        m_first->kill();
        m_first->waitForFinished(5000);
    }
    m_first.reset();
}

std::unique_ptr<QProcess> TestSingleInstance::_startProbe()
{
    auto process = std::make_unique<QProcess>();
    process->setProgram(qEnvironmentVariable("PYLO_SINGLE_INSTANCE_PROBE"));
    process->setArguments({m_name});
    process->start();
    return process;
}

bool TestSingleInstance::_waitForLine(QProcess &process, const QByteArray &line)
{
    QByteArray seen;
    while (!seen.contains(line + '\n')) {
        if (!process.waitForReadyRead(10000))
            return false;
        seen += process.readAllStandardOutput();
    }
    return true;
}

int TestSingleInstance::_secondStartExitCode()
{
    std::unique_ptr<QProcess> second = _startProbe();
    if (!second->waitForFinished(15000) || second->exitStatus() != QProcess::NormalExit)
        return -1;
    return second->exitCode();
}

void TestSingleInstance::secondStartWakesTheFirstAndEndsWithZero()
{
    m_first = _startProbe();
    QVERIFY(_waitForLine(*m_first, "primary"));

    QCOMPARE(_secondStartExitCode(), 0);
    QVERIFY(_waitForLine(*m_first, "message Wake up!"));
    QCOMPARE(m_first->state(), QProcess::Running);
}

void TestSingleInstance::secondStartEndsWithOneWhileTheFirstIsStopped()
{
    m_first = _startProbe();
    QVERIFY(_waitForLine(*m_first, "primary"));
    QCOMPARE(::kill(pid_t(m_first->processId()), SIGSTOP), 0);

    QCOMPARE(_secondStartExitCode(), 1);

    // Woken again, the first instance still takes the next start's message.
    QCOMPARE(::kill(pid_t(m_first->processId()), SIGCONT), 0);
    QCOMPARE(_secondStartExitCode(), 0);
}

void TestSingleInstance::socketLeftByADeadInstanceIsCleanedUp()
{
    m_first = _startProbe();
    QVERIFY(_waitForLine(*m_first, "primary"));
    m_first->kill();
    QVERIFY(m_first->waitForFinished(5000));

    // The killed instance's socket file is still there; its lock is free.
    m_first = _startProbe();
    QVERIFY(_waitForLine(*m_first, "primary"));
    QCOMPARE(_secondStartExitCode(), 0);
}

void TestSingleInstance::inProcessSecondInstanceDeliversTheMessage()
{
    SingleInstance first(m_name);
    QVERIFY(!first.isRunning());
    QSignalSpy received(&first, &SingleInstance::messageReceived);

    // The sender blocks, so it runs on a thread while this one answers.
    bool delivered = false;
    std::unique_ptr<QThread> sender(QThread::create([this, &delivered] {
        SingleInstance second(m_name);
        delivered = second.isRunning() && second.sendMessage(QStringLiteral("Wake up!"));
    }));
    QSignalSpy finished(sender.get(), &QThread::finished);
    sender->start();
    QVERIFY(finished.wait(10000));
    QVERIFY(delivered);
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first().first().toString(), QStringLiteral("Wake up!"));
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
