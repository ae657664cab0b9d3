/*
 * Answers each check request by asking the shared probe within the worker's time limit.
 */
#include "app/watch/CheckWorker.h"

#include "app/watch/ProcessProbe.h"

namespace __ProcessChecker {

CheckWorker::CheckWorker(std::shared_ptr<ProcessProbe> probe, int timeoutMs)
    : m_probe(std::move(probe)), m_timeoutMs(timeoutMs)
{
}

void CheckWorker::run(const QString &programName)
{
    const ProcessProbe::Answer answer = m_probe->probe(programName, m_timeoutMs);
    // Running gives (true, 0); NotRunning gives (false, 0); NoAnswer gives (false, 1).
    emit exit(answer == ProcessProbe::Running, answer == ProcessProbe::NoAnswer ? 1 : 0);
}

}
