#include "app/watch/ProcessChecker.h"

#include "app/watch/CheckWorker.h"
#include "app/watch/ProcFsProcessProbe.h"

#include <QDebug>
#include <QEventLoop>

namespace {
// What checkNow waits beyond the probe's own time limit, so that a probe
// that keeps its limit always answers before the wait ends.
constexpr int kWaitGraceMs = 1000;

// The process-wide watch, once made, and the probe it is to be made with
// when not the one over /proc.
struct InstanceSlot
{
    ProcessChecker *checker = nullptr;
    std::shared_ptr<ProcessProbe> probe;
};

InstanceSlot &instanceSlot()
{
    static InstanceSlot slot;
    return slot;
}
}

ProcessChecker *ProcessChecker::instance()
{
    InstanceSlot &slot = instanceSlot();
    if (!slot.checker)
        slot.checker = new ProcessChecker(slot.probe ? std::move(slot.probe)
                                                     : std::make_shared<ProcFsProcessProbe>());
    return slot.checker;
}

bool ProcessChecker::setInstanceProbe(std::shared_ptr<ProcessProbe> probe)
{
    InstanceSlot &slot = instanceSlot();
    if (slot.checker)
        return false;
    slot.probe = std::move(probe);
    return true;
}

ProcessChecker::ProcessChecker(std::shared_ptr<ProcessProbe> probe, int answerTimeoutMs)
    : m_worker(new __ProcessChecker::CheckWorker(std::move(probe), answerTimeoutMs))
    , m_answerTimeoutMs(answerTimeoutMs)
{
    m_worker->moveToThread(&m_thread);
    connect(&m_timer, &QTimer::timeout, this, &ProcessChecker::timeout);
    connect(m_worker, &__ProcessChecker::CheckWorker::exit, this, &ProcessChecker::onExit,
            Qt::QueuedConnection);
    m_thread.start();
}

// Waits for a check under way: a probe must not outlive its watch.
ProcessChecker::~ProcessChecker()
{
    m_timer.stop();
    m_thread.quit();
    m_thread.wait();
    delete m_worker;
}

int ProcessChecker::start(const QString &programName, int intervalSeconds)
{
    if (intervalSeconds <= 0)
        return -1;
    m_programName = programName;
    m_timer.start(intervalSeconds * 1000);
    timeout();
    return 0;
}

int ProcessChecker::stop()
{
    m_timer.stop();
    return 0;
}

bool ProcessChecker::isActive() const
{
    return m_timer.isActive();
}

bool ProcessChecker::isRunning() const
{
    return m_running;
}

int ProcessChecker::checkNow()
{
    timeout();
    QEventLoop loop;
    m_waiters.append(&loop);
    QTimer::singleShot(m_answerTimeoutMs + kWaitGraceMs, &loop, [&loop] { loop.exit(1); });
    const bool answered = loop.exec() == 0;
    m_waiters.removeOne(&loop);
    return answered ? 0 : -1;
}

// One check at a time: ticks that come while one is under way ask nothing.
void ProcessChecker::timeout()
{
    if (m_pending)
        return;
    m_pending = true;
    QMetaObject::invokeMethod(m_worker, "run", Qt::QueuedConnection,
                              Q_ARG(QString, m_programName));
}

void ProcessChecker::onExit(bool is_running, int code)
{
    m_pending = false;
    for (QEventLoop *waiter : std::as_const(m_waiters))
        waiter->exit(code == 0 ? 0 : 1);
    if (code != 0) {
        qDebug() << "ProcessChecker::onExit no answer";
        return;
    }
    if (is_running == m_running)
        return;
    m_running = is_running;
    emit stateChanged(is_running);
}
